#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "platform/Processor.h"
#include "text/FixedFormat.h"

namespace {

/// One slot from putFixed: the text when it is a cell's 12 characters, else the flag; true in
/// the first case.
bool putSlot(char* slot, double value) {
    char text[fixedTextMaximum + 16];
    char* const end = putFixed(text, value, 2, 12);
    if (end - text != 12) {
        slot[15] = 1;
        return false;
    }
    std::memcpy(slot, text, 12);
    slot[12] = '\t';
    slot[13] = '\t';
    slot[15] = 0;
    return true;
}

/// The rounding of four values as putFixed's short path does it, for two decimals: the
/// magnitude times 100, its floor and fraction (both exact), and the product's ulp as the
/// margin within which a half is left to the exact conversion. The rounded integer (below
/// 10^10) is split exactly into its integer part below 10^8 and its two decimals, stored at
/// integers and decimals. Returns the mask of the plain lanes; the others store 0. Unordered
/// comparisons are false: a value that is not finite is not plain.
__attribute__((target("avx2"), always_inline)) inline int roundFour(const double* values,
                                                                    std::uint32_t* integers,
                                                                    std::uint32_t* decimals) {
    const __m256d value = _mm256_loadu_pd(values);
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d magnitude = _mm256_andnot_pd(signBit, value);
    const __m256d product = _mm256_mul_pd(magnitude, _mm256_set1_pd(100.0));
    const __m256d whole = _mm256_round_pd(product, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d fraction = _mm256_sub_pd(product, whole);
    const __m256d next =
        _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(product), _mm256_set1_epi64x(1)));
    const __m256d margin = _mm256_sub_pd(next, product);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d offHalf = _mm256_andnot_pd(signBit, _mm256_sub_pd(fraction, half));
    const __m256d plain =
        _mm256_and_pd(_mm256_cmp_pd(offHalf, margin, _CMP_GT_OQ),
                      _mm256_cmp_pd(whole, _mm256_set1_pd(9999999999.0), _CMP_LT_OQ));
    const __m256d rounded = _mm256_and_pd(
        plain, _mm256_add_pd(whole, _mm256_and_pd(_mm256_cmp_pd(fraction, half, _CMP_GT_OQ),
                                                  _mm256_set1_pd(1.0))));
    // The integer part is the floor of rounded * 0.01: the double nearest 0.01 is above it, so
    // the product is never below the integer part, and for rounded below 10^10 it stays more
    // than an ulp below the next integer. The decimals are the exact remainder.
    const __m256d integer = _mm256_round_pd(_mm256_mul_pd(rounded, _mm256_set1_pd(0.01)),
                                            _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d remainder = _mm256_sub_pd(rounded, _mm256_mul_pd(integer, _mm256_set1_pd(100.0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(integers), _mm256_cvttpd_epi32(integer));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(decimals), _mm256_cvttpd_epi32(remainder));
    return _mm256_movemask_pd(plain);
}

/// The slots of four values from their integer parts (below 10^8) and decimals. The eight
/// digits of the integer part are built in 16-bit lanes (quotients by multiplications that are
/// exact in their range), the leading zeros turned into spaces and the sign put before the
/// first digit, as putFixed does.
__attribute__((target("avx2"), always_inline)) inline void digitsOfFour(
    const double* values, const std::uint32_t* integers, const std::uint32_t* decimals,
    char* slots) {
    // The integer part in 64-bit lanes: its first four digits and its last four, as
    // hi | lo << 32; n / 10000 is (n * 3518437209) >> 45 for every n below 2^32.
    const __m256i n =
        _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(integers)));
    const __m256i hi = _mm256_srli_epi64(_mm256_mul_epu32(n, _mm256_set1_epi64x(3518437209)), 45);
    const __m256i lo = _mm256_sub_epi64(n, _mm256_mul_epu32(hi, _mm256_set1_epi64x(10000)));
    const __m256i quads = _mm256_or_si256(hi, _mm256_slli_epi64(lo, 32));
    // Each 32-bit lane (below 10^4) into its two pairs: x / 100 is ((x * 5243) >> 16) >> 3
    // below 10^4; the pair of higher digits in the lower 16 bits.
    const __m256i hundreds =
        _mm256_srli_epi16(_mm256_mulhi_epu16(quads, _mm256_set1_epi16(5243)), 3);
    const __m256i restOfHundred =
        _mm256_sub_epi16(quads, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100)));
    const __m256i pairs = _mm256_or_si256(hundreds, _mm256_slli_epi32(restOfHundred, 16));
    // Each pair (below 100) into its digits: y / 10 is (y * 6554) >> 16 below 100; the tens
    // in the lower byte.
    const __m256i tens = _mm256_mulhi_epu16(pairs, _mm256_set1_epi16(6554));
    const __m256i units = _mm256_sub_epi16(pairs, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    const __m256i digits =
        _mm256_or_si256(_mm256_or_si256(tens, _mm256_slli_epi16(units, 8)), _mm256_set1_epi8('0'));

    // The leading zeros: the bytes below the first that is not '0' (the last digit always
    // counts as one), as the bits below the lowest set bit of the others' mask.
    const __m256i others = _mm256_or_si256(
        _mm256_xor_si256(_mm256_cmpeq_epi8(digits, _mm256_set1_epi8('0')), _mm256_set1_epi8(-1)),
        _mm256_set1_epi64x(static_cast<long long>(0xFF00000000000000U)));
    const __m256i lowest =
        _mm256_and_si256(others, _mm256_sub_epi64(_mm256_setzero_si256(), others));
    const __m256i leading = _mm256_sub_epi64(lowest, _mm256_set1_epi64x(1));
    // '0' ^ ' ' is 0x10.
    const __m256i text =
        _mm256_andnot_si256(_mm256_and_si256(leading, _mm256_set1_epi8(0x10)), digits);

    // Characters 0 to 7 of the cell: a space, then the first seven of the text. The sign goes
    // to the highest byte of the space with the leading ones, just before the first digit.
    __m256i front = _mm256_or_si256(_mm256_slli_epi64(text, 8), _mm256_set1_epi64x(' '));
    const __m256i blank = _mm256_or_si256(_mm256_slli_epi64(leading, 8), _mm256_set1_epi64x(0xFF));
    const __m256i signPlace = _mm256_xor_si256(blank, _mm256_srli_epi64(blank, 8));
    // The sign bit set: the bits are negative as an integer.
    const __m256i negative = _mm256_cmpgt_epi64(
        _mm256_setzero_si256(), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values)));
    // ' ' ^ '-' is 0x0D.
    front = _mm256_xor_si256(
        front, _mm256_and_si256(_mm256_and_si256(signPlace, negative), _mm256_set1_epi8(0x0D)));

    // Characters 8 to 15: the last digit, the point, the two decimals, two tabs, and the flag
    // byte 15 clear.
    const __m256i d =
        _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(decimals)));
    const __m256i decimalTens = _mm256_mulhi_epu16(d, _mm256_set1_epi16(6554));
    const __m256i decimalUnits =
        _mm256_sub_epi16(d, _mm256_mullo_epi16(decimalTens, _mm256_set1_epi16(10)));
    const __m256i back =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi64(text, 56),
                                        _mm256_or_si256(_mm256_slli_epi64(decimalTens, 16),
                                                        _mm256_slli_epi64(decimalUnits, 24))),
                        _mm256_set1_epi64x(0x0000'0909'3030'2E00LL));

    // Slots 0 and 2 from the low halves, 1 and 3 from the high ones.
    const __m256i even = _mm256_unpacklo_epi64(front, back);
    const __m256i odd = _mm256_unpackhi_epi64(front, back);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slots), _mm256_castsi256_si128(even));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slots + 16), _mm256_castsi256_si128(odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slots + 32), _mm256_extracti128_si256(even, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slots + 48), _mm256_extracti128_si256(odd, 1));
}

/// The most values whose slots are made in one block.
constexpr std::size_t slotBlock = 256;

/// The slots of values[0, n), n a multiple of 4 up to slotBlock, in two passes: all the
/// roundings first, then all the digits, each pass short enough for the processor to keep
/// several groups of four in flight. Lanes that are not plain (a half within the margin, a
/// wider text, not finite) are written by putFixed itself. True when every text has 12
/// characters.
__attribute__((target("avx2"))) bool putSlotBlock(const double* values, std::size_t n,
                                                  char* slots) {
    alignas(32) std::uint32_t integers[slotBlock];
    alignas(32) std::uint32_t decimals[slotBlock];
    int plainLanes[slotBlock / 4];
    int allPlain = 0xF;
    for (std::size_t i = 0; i < n; i += 4) {
        plainLanes[i / 4] = roundFour(values + i, integers + i, decimals + i);
        allPlain &= plainLanes[i / 4];
    }
    for (std::size_t i = 0; i < n; i += 4) {
        digitsOfFour(values + i, integers + i, decimals + i, slots + 16 * i);
    }
    bool twelve = true;
    if (allPlain != 0xF) {
        for (std::size_t i = 0; i < n; ++i) {
            if ((plainLanes[i / 4] >> (i % 4) & 1) == 0) {
                twelve = putSlot(slots + 16 * i, values[i]) && twelve;
            }
        }
    }
    return twelve;
}

__attribute__((target("avx2"))) bool putTwoDecimalCellsAvx2(const double* values, std::size_t n,
                                                            char* slots) {
    bool twelve = true;
    std::size_t i = 0;
    for (; i + slotBlock <= n; i += slotBlock) {
        twelve = putSlotBlock(values + i, slotBlock, slots + 16 * i) && twelve;
    }
    const std::size_t quads = (n - i) / 4 * 4;
    if (quads > 0) {
        twelve = putSlotBlock(values + i, quads, slots + 16 * i) && twelve;
        i += quads;
    }
    if (i < n) {
        // The lanes past the end hold 0, a plain cell.
        double rest[4] = {0.0, 0.0, 0.0, 0.0};
        char restSlots[64];
        std::memcpy(rest, values + i, (n - i) * sizeof(double));
        twelve = putSlotBlock(rest, 4, restSlots) && twelve;
        std::memcpy(slots + 16 * i, restSlots, 16 * (n - i));
    }
    return twelve;
}

}  // namespace

bool putTwoDecimalCellsPortable(const double* values, std::size_t n, char* slots) {
    bool twelve = true;
    for (std::size_t i = 0; i < n; ++i) {
        twelve = putSlot(slots + 16 * i, values[i]) && twelve;
    }
    return twelve;
}

bool putTwoDecimalCells(const double* values, std::size_t n, char* slots) {
    return processorHasAvx2() ? putTwoDecimalCellsAvx2(values, n, slots)
                              : putTwoDecimalCellsPortable(values, n, slots);
}
