/*
 * Reads one "--name value" or "--name=value" argument against the caller's lists of names and
 * reports a problem as text in the result. The result's views point into args, so args must stay
 * alive and unchanged while they are used.
 */
#include "traffic/CommandOptions.h"

#include <algorithm>

std::string invalidValue(std::string_view option, std::string_view value,
                         std::string_view expected) {
    return "invalid value '" + std::string(value) + "' for " + std::string(option) + ": expected " +
           std::string(expected);
}

OptionWithValue readOptionWithValue(const std::vector<std::string>& args, std::size_t& i,
                                    std::initializer_list<std::string_view> withValue,
                                    std::initializer_list<std::string_view> flags) {
    const std::string_view arg = args[i];
    // Only the first '=' splits: "--output=a=b" has the value "a=b". Without one, substr up to
    // npos is the whole argument.
    const std::size_t equals = arg.find('=');
    OptionWithValue option;
    option.name = arg.substr(0, equals);
    const auto among = [&option](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), option.name) != names.end();
    };
    if (!among(withValue)) {
        option.error = among(flags) ? "option '" + std::string(option.name) + "' takes no value"
                                    : "unknown option '" + std::string(option.name) + "'";
    } else if (equals != std::string_view::npos) {
        option.value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
        // Moving i here keeps the caller's loop from reading the value again as an option.
        option.value = args[++i];
    } else {
        option.error = "option '" + std::string(option.name) + "' needs a value";
    }
    return option;
}
