#include "traffic/Vehicle.h"

#include <emmintrin.h>

#include <cstdint>
#include <iostream>
#include <utility>

namespace {

/// Width in characters of each record field, in file order.
constexpr std::array<int, Vehicle::recordFieldCount> fieldWidths = {
    4, 2, 2, 2, 2, 2, 2, 2, 3, 4, 3, 1, 1, 1, 3,        // head code .. spare code
    3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3,  // axle weights and spacings
    1};                                                 // end code

/// Reads one fixed-column field: leading white space, an optional sign and digits; any other
/// character ends the number. Columns beyond the end of the line do not exist.
int readField(std::string_view line, std::size_t start, int width) {
    if (start >= line.size()) {
        return 0;
    }
    // The common field: spaces, then digits to its end (or spaces only).
    const auto w = static_cast<std::size_t>(width);
    if (line.size() - start >= w) {
        const char* p = line.data() + start;
        std::size_t i = 0;
        while (i < w && p[i] == ' ') {
            ++i;
        }
        int value = 0;
        for (; i < w && static_cast<unsigned char>(p[i] - '0') < 10; ++i) {
            value = value * 10 + (p[i] - '0');
        }
        if (i == w) {
            return value;
        }
    }
    std::string_view text = line.substr(start, static_cast<std::size_t>(width));
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\v' || text[i] == '\f' || text[i] == '\r')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int value = 0;  // at most four digits: no overflow
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

/// The columns at which the fields start, as bits (column 64 on in the second word).
constexpr std::array<std::uint64_t, 2> fieldStartBits = [] {
    std::array<std::uint64_t, 2> bits{};
    std::size_t column = 0;
    for (const int width : fieldWidths) {
        bits[column / 64] |= std::uint64_t{1} << (column % 64);
        column += static_cast<std::size_t>(width);
    }
    return bits;
}();
static_assert(Vehicle::recordLength == 78);

/// The column at which each field starts.
constexpr std::array<std::size_t, Vehicle::recordFieldCount> fieldStarts = [] {
    std::array<std::size_t, Vehicle::recordFieldCount> starts{};
    std::size_t column = 0;
    for (std::size_t f = 0; f < starts.size(); ++f) {
        starts[f] = column;
        column += static_cast<std::size_t>(fieldWidths[f]);
    }
    return starts;
}();

/// The value of a field of spaces then digits: a digit's low four bits are its value, those
/// of a space are 0.
template <int width>
inline int plainValue(const char* p) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
        value = value * 10 + (p[i] & 15);
    }
    return value;
}

template <std::size_t... F>
inline void readPlainFields(const char* p, std::array<int, Vehicle::recordFieldCount>& fields,
                            std::index_sequence<F...>) {
    ((fields[F] = plainValue<fieldWidths[F]>(p + fieldStarts[F])), ...);
}

/// The 16 columns from p: those holding a digit and those holding a space, as bits.
inline void classify(const char* p, unsigned& digits, unsigned& spaces) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bytes from 0x80 compare as negative: not digits.
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    digits = static_cast<unsigned>(_mm_movemask_epi8(digit));
    spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
}

/// The fields of a full record whose every field is spaces then digits, which is what the
/// traffic files hold: each digit's value is its low four bits and a leading space adds 0, so
/// the fields are read without a branch on their text. False, with fields untouched, for any
/// other record (signs, other white space, a space after a digit): readField reads those.
bool readPlainRecord(std::string_view line, std::array<int, Vehicle::recordFieldCount>& fields) {
    if (line.size() != Vehicle::recordLength) {
        return false;
    }
    const char* p = line.data();
    unsigned d[5];
    unsigned sp[5];
    for (int k = 0; k < 4; ++k) {
        classify(p + 16 * k, d[k], sp[k]);
    }
    classify(p + 62, d[4], sp[4]);  // columns 62 to 77
    const std::uint64_t digits[2] = {
        d[0] | std::uint64_t{d[1]} << 16 | std::uint64_t{d[2]} << 32 | std::uint64_t{d[3]} << 48,
        std::uint64_t{d[4] >> 2}};
    const std::uint64_t spaces[2] = {sp[0] | std::uint64_t{sp[1]} << 16 |
                                         std::uint64_t{sp[2]} << 32 | std::uint64_t{sp[3]} << 48,
                                     std::uint64_t{sp[4] >> 2}};
    constexpr std::uint64_t lastColumns = (std::uint64_t{1} << 14) - 1;  // columns 64 to 77
    if ((digits[0] | spaces[0]) != ~std::uint64_t{0} || (digits[1] | spaces[1]) != lastColumns) {
        return false;
    }
    // A space right after a digit of the same field.
    const std::uint64_t afterDigit[2] = {digits[0] << 1, digits[1] << 1 | digits[0] >> 63};
    if (((spaces[0] & afterDigit[0] & ~fieldStartBits[0]) |
         (spaces[1] & afterDigit[1] & ~fieldStartBits[1])) != 0) {
        return false;
    }
    readPlainFields(p, fields, std::make_index_sequence<Vehicle::recordFieldCount>());
    return true;
}

}  // namespace

Vehicle::Vehicle(std::string_view line) {
    std::array<int, recordFieldCount> fields;  // every field is written below
    if (!readPlainRecord(line, fields)) {
        std::size_t column = 0;
        for (int f = 0; f < recordFieldCount; ++f) {
            fields[f] = readField(line, column, fieldWidths[f]);
            column += static_cast<std::size_t>(fieldWidths[f]);
        }
    }
    headCode = fields[0];
    day = fields[1];
    month = fields[2];
    year = fields[3];
    hour = fields[4];
    minute = fields[5];
    second = fields[6];
    hundredths = fields[7];
    speed = fields[8];
    grossWeight = fields[9];
    length = fields[10];
    axleCount = fields[11];
    direction = fields[12];
    lane = fields[13];
    spareCode = fields[14];
    for (std::size_t k = 0; k < axleData.size(); ++k) {
        axleData[k] = fields[15 + k];
    }
    endCode = fields[32];
}

int Vehicle::dayIndex() const {
    // 32-bit integer arithmetic, wrapped: fields set beyond the digits of a record (the parser
    // gives at most two digits) give the same index on every machine instead of undefined
    // behaviour.
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    const std::uint32_t index =
        ((u(year) - 5u) * u(monthsPerYear) + u(month) - 1u) * u(daysPerMonth) + u(day) - 1u;
    return static_cast<std::int32_t>(index);
}

double Vehicle::arrivalTime() const {
    // The whole seconds are a 32-bit integer sum. Computed in 64 bits and wrapped to 32, so a
    // time stamp far in the calendar wraps the same way on every machine instead of being
    // undefined behaviour.
    const std::int64_t seconds = std::int64_t{second} + 60 * std::int64_t{minute} +
                                 3600 * std::int64_t{hour} + 86400 * std::int64_t{dayIndex()};
    const auto whole = static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds));
    return whole + hundredths * 0.01;
}

double Vehicle::entryTimeOn(double spanLength) const {
    const double v = speed * 0.1;
    if (direction == 1) {
        return arrivalTime();
    }
    return arrivalTime() - spanLength / v;
}

double Vehicle::exitTimeOn(double spanLength, double entry) const {
    const double v = speed * 0.1;
    return (length * 0.1 + spanLength) / v + entry;
}

void Vehicle::computeEntryTime(double spanLength) {
    entryTime = entryTimeOn(spanLength);
}

void Vehicle::placeOnSpan(double spanLength) {
    computeEntryTime(spanLength);
    exitTime = exitTimeOn(spanLength, entryTime);
}

int Vehicle::attribute(int code) const {
    switch (code) {
        case 9:
            return speed;
        case 10:
            return length;
        case 12:
            return direction;
        case 13:
            return lane;
        default:
            return 0;
    }
}

void Vehicle::setAttribute(int code, int value) {
    if (code == 9 && value > 0) {
        speed = value;
    }
    if (value <= 0) {
        std::cout << "**** Zero speed assignment ****" << std::endl;
    }
}

int Vehicle::axleWeight(int i) const {
    const int k = (i >= 1 && i <= 8) ? i : 9;
    return axleData[static_cast<std::size_t>(2 * (k - 1))];
}

int Vehicle::axleSpacing(int i) const {
    const int k = (i >= 1 && i <= 7) ? i : 8;
    return axleData[static_cast<std::size_t>(2 * k - 1)];
}

std::array<int, Vehicle::recordFieldCount> Vehicle::recordFields() const {
    std::array<int, recordFieldCount> fields = {headCode, day,       month,      year,  hour,
                                                minute,   second,    hundredths, speed, grossWeight,
                                                length,   axleCount, direction,  lane,  spareCode};
    for (std::size_t k = 0; k < axleData.size(); ++k) {
        fields[15 + k] = axleData[k];
    }
    fields[32] = endCode;
    for (int& value : fields) {
        if (value < 0 || value > 9999) {
            value = 0;
        }
    }
    return fields;
}

void Vehicle::appendRecord(std::string& out) const {
    const auto fields = recordFields();
    // Each field right-aligned in its columns, or wider when its value needs more, into a
    // line of room for every field's four digits, appended at once.
    char line[recordFieldCount * 4];
    char* end = line;
    for (int f = 0; f < recordFieldCount; ++f) {
        char digits[4];
        int n = 0;
        int value = fields[f];  // 0..9999 after recordFields
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int pad = fieldWidths[f] - n; pad > 0; --pad) {
            *end++ = ' ';
        }
        while (n > 0) {
            *end++ = digits[--n];
        }
    }
    out.append(line, static_cast<std::size_t>(end - line));
}

std::string Vehicle::formatRecord() const {
    std::string out;
    out.reserve(recordLength);
    appendRecord(out);
    return out;
}
