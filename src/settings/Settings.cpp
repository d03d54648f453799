#include "settings/Settings.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string_view>

namespace {

/// A value line longer than this keeps only its first characters: numbers read 14 characters,
/// and a traffic file name this long cannot be opened anyway (the system limit is far below).
constexpr std::size_t maxKeptLength = 1 << 16;

/// Reads characters up to (not including) the delimiter, which is consumed. Keeps at most
/// maxKeptLength of them, skipping the rest, so a file without line feeds cannot make a read
/// grow without bound. Returns false when the stream was already at its end.
bool readUpTo(std::istream& in, char delimiter, std::string& out) {
    out.clear();
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr || !in.good()) {
        return false;
    }
    using traits = std::char_traits<char>;
    bool readAny = false;
    for (;;) {
        const traits::int_type c = buffer->sbumpc();
        if (traits::eq_int_type(c, traits::eof())) {
            in.setstate(std::ios::eofbit);
            return readAny;
        }
        readAny = true;
        const char ch = traits::to_char_type(c);
        if (ch == delimiter) {
            return true;
        }
        if (out.size() < maxKeptLength) {
            out.push_back(ch);
        }
    }
}

/// Reads one line; a carriage return before the line feed is dropped.
bool readLine(std::istream& in, std::string& out) {
    const bool read = readUpTo(in, '\n', out);
    if (!out.empty() && out.back() == '\r') {
        out.pop_back();
    }
    return read;
}

/// Reads a heading line and then a value line; returns the value line.
std::string readValue(std::istream& in) {
    std::string line;
    readLine(in, line);
    readLine(in, line);
    return line;
}

bool flagOn(const std::string& text) {
    return RunSettings::parseInt(text) == 1;
}

/// The leading integer of a value line as parseInt reads it, without saturation.
std::int64_t wideInt(const std::string& text) {
    std::string_view s = std::string_view(text).substr(0, 14);
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
    }
    return negative ? -value : value;
}

bool fitsInt(std::int64_t v) {
    return v >= INT_MIN && v <= INT_MAX;
}

std::string quoted(const std::string& text) {
    // Long or control-laden value lines are shown shortened and made printable.
    std::string shown;
    for (char c : std::string_view(text).substr(0, 40)) {
        shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    }
    if (text.size() > 40) {
        shown += "...";
    }
    return "'" + shown + "'";
}

std::string invalid(const std::string& name, const std::string& text, const std::string& why) {
    return "Invalid setting: " + name + " = " + quoted(text) + " (" + why + ")";
}

}  // namespace

SettingsText readSettings(RunSettings& data, std::istream& in) {
    SettingsText text;
    std::string line;
    readLine(in, line);
    readLine(in, line);
    readLine(in, text.trafficFileName);
    data.trafficFileName = text.trafficFileName;
    text.spanCount = readValue(in);
    data.spanCount = RunSettings::parseInt(text.spanCount);
    readLine(in, line);

    data.spanLengths.clear();
    for (int i = 0; i < data.spanCount; ++i) {
        std::string value;
        const bool read = readUpTo(in, ',', value);
        text.spanLengths.push_back(value);
        data.addSpanLength(RunSettings::parseDouble(value));
        if (!read) {
            // Every further length would read as 0 from the exhausted file: one such length
            // stands for them all (it is rejected by checkSettings), so a spanCount far beyond
            // the file's content cannot make the reader loop or allocate without bound.
            break;
        }
    }
    if (data.spanCount > 0) {
        readLine(in, line);
    }

    text.loadEffectCount = readValue(in);
    data.loadEffectCount = RunSettings::parseInt(text.loadEffectCount);
    text.blockDays = readValue(in);
    text.blockSeconds = readValue(in);
    const std::int64_t blockSize = std::int64_t{RunSettings::parseInt(text.blockDays)} * 86400 +
                                   RunSettings::parseInt(text.blockSeconds);
    // An overflowing block size is rejected by checkSettings; it is wrapped here, not undefined.
    data.blockSize = static_cast<int>(static_cast<std::uint32_t>(blockSize));
    text.writeTimeHistory = readValue(in);
    data.writeTimeHistory = flagOn(text.writeTimeHistory);
    text.storeAllEvents = readValue(in);
    data.storeAllEvents = flagOn(text.storeAllEvents);
    text.timeStep = readValue(in);
    data.timeStep = RunSettings::parseDouble(text.timeStep);
    text.skipIdleTime = readValue(in);
    data.skipIdleTime = flagOn(text.skipIdleTime);
    text.useConstantSpeed = readValue(in);
    data.useConstantSpeed = flagOn(text.useConstantSpeed);
    text.constantSpeed = readValue(in);
    data.constantSpeed = RunSettings::parseDouble(text.constantSpeed);
    text.minimumGrossWeight = readValue(in);
    data.minimumGrossWeight = RunSettings::parseInt(text.minimumGrossWeight);
    return text;
}

std::optional<SettingsText> readSettings(RunSettings& data) {
    struct stat info {};
    if (::stat(settingsFileName, &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    std::ifstream in(settingsFileName, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return std::nullopt;
    }
    return readSettings(data, in);
}

std::optional<std::string> checkSettings(const RunSettings& data, const SettingsText& text) {
    const auto intLine = [](const char* name,
                            const std::string& value) -> std::optional<std::string> {
        if (!fitsInt(wideInt(value))) {
            return invalid(name, value, "not an integer in the int range");
        }
        return std::nullopt;
    };

    if (auto e = intLine("number of spans", text.spanCount)) {
        return e;
    }
    for (std::size_t i = 0; i < data.spanLengths.size(); ++i) {
        const double length = data.spanLengths[i];
        const std::string name = "span length " + std::to_string(i + 1);
        if (!std::isfinite(length)) {
            return invalid(name, text.spanLengths[i], "not a finite number");
        }
        if (length <= 0.0) {
            return invalid(name, text.spanLengths[i], "must be greater than 0");
        }
    }
    if (auto e = intLine("number of load effects", text.loadEffectCount)) {
        return e;
    }
    if (data.loadEffectCount < 1 || data.loadEffectCount > 16) {
        return invalid("number of load effects", text.loadEffectCount, "must be 1 to 16");
    }
    if (auto e = intLine("block size, days", text.blockDays)) {
        return e;
    }
    if (auto e = intLine("block size, seconds", text.blockSeconds)) {
        return e;
    }
    const std::int64_t blockSize = wideInt(text.blockDays) * 86400 + wideInt(text.blockSeconds);
    const std::string blockText = text.blockDays + " days and " + text.blockSeconds + " s";
    if (!fitsInt(blockSize)) {
        return invalid("block size", blockText, "more than 2147483647 s");
    }
    if (blockSize <= 0) {
        return invalid("block size", blockText, "must be greater than 0 s");
    }
    if (auto e = intLine("write time history", text.writeTimeHistory)) {
        return e;
    }
    if (auto e = intLine("write all loading events", text.storeAllEvents)) {
        return e;
    }
    if (!std::isfinite(data.timeStep)) {
        return invalid("time step", text.timeStep, "not a finite number");
    }
    if (data.timeStep <= 0.0) {
        return invalid("time step", text.timeStep, "must be greater than 0");
    }
    if (auto e = intLine("skip empty time steps", text.skipIdleTime)) {
        return e;
    }
    if (auto e = intLine("use constant speed", text.useConstantSpeed)) {
        return e;
    }
    if (!std::isfinite(data.constantSpeed)) {
        return invalid("constant speed", text.constantSpeed, "not a finite number");
    }
    const double speed = data.constantSpeed * 2.7777777777777777;
    if (!(speed > -2147483649.0 && speed < 2147483648.0)) {
        return invalid("constant speed", text.constantSpeed, "too large");
    }
    if (auto e = intLine("minimum gross weight", text.minimumGrossWeight)) {
        return e;
    }
    return std::nullopt;
}
