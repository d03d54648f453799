// Any bytes as the settings file: the reader must stay bounded and consistent with the value
// grammar, and the checks must either accept settings that a run can use or name the problem.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "settings/Settings.h"
#include "text/NumberText.h"

namespace {

/// The first line of text (without its line feed) and the rest after it.
std::string_view firstLine(std::string_view text) {
    const std::size_t end = text.find('\n');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

/// parseInt as the C library reads the same 14 characters, saturated to int.
int referenceInt(std::string_view text) {
    const std::string prefix(text.substr(0, 14));
    const long long value = std::strtoll(prefix.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

/// True when the C library's strtod reads the same number as parseDouble: a decimal number
/// (no hexadecimal, infinity or NaN spelling) after the white space and sign.
bool decimalSpelling(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    if (i >= text.size() || !(text[i] == '.' || (text[i] >= '0' && text[i] <= '9'))) {
        return false;
    }
    return !(text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'));
}

void checkConversions(std::string_view text) {
    const std::string line(text);
    FUZZ_CHECK(RunSettings::parseInt(line) == referenceInt(text));
    const double value = RunSettings::parseDouble(line);
    if (decimalSpelling(text.substr(0, 14))) {
        const std::string prefix(text.substr(0, 14));
        const double expected = std::strtod(prefix.c_str(), nullptr);
        FUZZ_CHECK(value == expected && std::signbit(value) == std::signbit(expected));
    } else {
        FUZZ_CHECK(value == 0.0);
    }
    const std::string shown = toText(value);
    FUZZ_CHECK(!shown.empty() && shown.size() < 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes(data, size);
    checkConversions(firstLine(input));

    RunSettings settings;
    std::istringstream in{std::string(input)};
    const SettingsText text = readSettings(settings, in);

    FUZZ_CHECK(settings.spanCount == RunSettings::parseInt(text.spanCount));
    FUZZ_CHECK(text.spanLengths.size() == settings.spanLengths.size());
    FUZZ_CHECK(settings.spanLengths.size() <=
               static_cast<std::size_t>(settings.spanCount > 0 ? settings.spanCount : 0));
    // A length is read per comma or at the end of the input, never more than the input holds.
    FUZZ_CHECK(settings.spanLengths.size() <= size + 1);
    for (std::size_t i = 0; i < settings.spanLengths.size(); ++i) {
        const double length = settings.spanLengths[i];
        const double again = RunSettings::parseDouble(text.spanLengths[i]);
        FUZZ_CHECK(length == again || (std::isnan(length) && std::isnan(again)));
    }
    FUZZ_CHECK(settings.trafficFileName == text.trafficFileName);
    FUZZ_CHECK(settings.loadEffectCount == RunSettings::parseInt(text.loadEffectCount));
    FUZZ_CHECK(settings.writeTimeHistory == (RunSettings::parseInt(text.writeTimeHistory) == 1));
    FUZZ_CHECK(settings.storeAllEvents == (RunSettings::parseInt(text.storeAllEvents) == 1));
    FUZZ_CHECK(settings.skipIdleTime == (RunSettings::parseInt(text.skipIdleTime) == 1));
    FUZZ_CHECK(settings.useConstantSpeed == (RunSettings::parseInt(text.useConstantSpeed) == 1));
    FUZZ_CHECK(settings.minimumGrossWeight == RunSettings::parseInt(text.minimumGrossWeight));

    const std::optional<std::string> problem = checkSettings(settings, text);
    if (problem) {
        FUZZ_CHECK(problem->rfind("Invalid setting: ", 0) == 0);
        for (const char c : *problem) {
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
        }
        return 0;
    }
    // Accepted settings are ones the analysis can run with.
    FUZZ_CHECK(settings.loadEffectCount >= 1 && settings.loadEffectCount <= 16);
    FUZZ_CHECK(settings.blockSize > 0);
    FUZZ_CHECK(std::isfinite(settings.timeStep) && settings.timeStep > 0.0);
    FUZZ_CHECK(std::isfinite(settings.constantSpeed));
    for (const double length : settings.spanLengths) {
        FUZZ_CHECK(std::isfinite(length) && length > 0.0);
        FUZZ_CHECK(!toText(length).empty());
    }
    return 0;
}
