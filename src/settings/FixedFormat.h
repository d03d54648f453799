#pragma once

#include <string>

/// Appends value in fixed notation with the given digits after the point, right-aligned in a
/// field of the given width (a longer text is written in full): the same characters as
/// printf's "%*.*f" in the "C" locale, without its cost.
void appendFixed(std::string& out, double value, int precision, int width = 0);

/// Appends an integer right-aligned in a field of the given width, like printf's "%*d".
void appendInt(std::string& out, long long value, int width = 0);
