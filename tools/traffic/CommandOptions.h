#pragma once

#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

/// The command-line reading that the traffic generator and the long run share: options with a
/// value, given as "--name value" or "--name=value", and numbers read whole.

/// The whole of text as a number of type T, or nothing (also for an empty text or trailing
/// characters).
template <typename T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

/// "invalid value 'VALUE' for OPTION: expected EXPECTED".
std::string invalidValue(std::string_view option, std::string_view value,
                         std::string_view expected);

/// An option with a value, read from the command line.
struct OptionWithValue {
    std::string_view name;
    std::string_view value;
    /// Why the option cannot be read; empty when it can.
    std::string error;
};

/// Reads args[i], an argument that starts with "--", as one of the options with a value
/// (withValue), taking the next argument as its value unless it is given after an "=" (i then
/// moves past it). The error names an option of flags given a value ("takes no value"), any
/// other option ("unknown option") and a missing value ("needs a value").
OptionWithValue readOptionWithValue(const std::vector<std::string>& args, std::size_t& i,
                                    std::initializer_list<std::string_view> withValue,
                                    std::initializer_list<std::string_view> flags);
