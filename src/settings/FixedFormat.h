#pragma once

#include <cstddef>
#include <string>

/// The most characters putFixed writes beyond the field width: the fixed notation of the
/// largest double with its sign, digits and decimals.
constexpr std::size_t fixedTextMaximum = 400;

/// Writes value in fixed notation with the given digits after the point (0 to 17),
/// right-aligned in a field of the given width (a longer text is written in full): the same
/// characters as printf's "%*.*f" in the "C" locale, without its cost. out must have room for
/// the larger of width and fixedTextMaximum characters (what lies beyond the text may be
/// overwritten); returns the end of the text.
char* putFixed(char* out, double value, int precision, int width = 0);

/// Appends value as putFixed writes it.
void appendFixed(std::string& out, double value, int precision, int width = 0);

/// Appends an integer right-aligned in a field of the given width, like printf's "%*d".
void appendInt(std::string& out, long long value, int width = 0);
