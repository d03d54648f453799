#pragma once

#include <cstddef>
#include <string_view>

/// Calls field(text) for each white-space (space or tab) separated field of the line, in
/// order, until it returns false. Returns the number of fields given to it.
template <typename Field>
std::size_t forEachField(std::string_view line, Field field) {
    std::size_t count = 0;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i == n) {
            break;
        }
        std::size_t j = i;
        while (j < n && line[j] != ' ' && line[j] != '\t') {
            ++j;
        }
        ++count;
        if (!field(line.substr(i, j - i))) {
            break;
        }
        i = j;
    }
    return count;
}

/// The white-space separated fields of a line into fields (at most max of them); max + 1 when
/// the line has more.
inline std::size_t splitFields(std::string_view line, std::string_view* fields, std::size_t max) {
    std::size_t stored = 0;
    const std::size_t count = forEachField(line, [&](std::string_view f) {
        if (stored == max) {
            return false;
        }
        fields[stored++] = f;
        return true;
    });
    return count > max ? max + 1 : count;
}
