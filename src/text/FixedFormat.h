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

/// Writes the all-events cells of values[0, n) into slots of 16 characters each (slot i at
/// slots + 16 * i): characters 0 to 11 are the text putFixed(out, value, 2, 12) writes and 12
/// and 13 two tabs when that text has 12 characters, and character 15 is then 0; for a wider
/// text character 15 is 1 and the rest of the slot is unspecified. True when every text has 12
/// characters. Uses AVX2 where the processor has it.
bool putTwoDecimalCells(const double* values, std::size_t n, char* slots);

/// putTwoDecimalCells without AVX2: the same slots on any processor.
bool putTwoDecimalCellsPortable(const double* values, std::size_t n, char* slots);
