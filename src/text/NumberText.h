#pragma once

#include <string>

/// The number as an output stream writes it by default ('20', '12.5', '12.3457'): the form of
/// every span length and count in a file name or a console line.
std::string toText(double value);
std::string toText(int value);
