// The text formats' hex digit pairs, decoded (hex_pairs and pair_value)
// and encoded (hex_encode_16), one interface whichever codec is built.
// Sixteen digits at once where the host has SSE2 (wide_words.h); the
// portable codec every host has takes a pair a load from a table built at
// compile time, four at once where words load little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flrload.h"
#include "wide_words.h"
#include "word_order.h"

// The byte of every pair of characters that are two hex digits, and -1
// for every other pair: a pair costs one load. Indexed by the pair as a
// 16-bit number, its first character the low byte, as a little-endian
// load of the two gives it. Made when the library is built, so that no
// program pays for it when it starts.
struct pair_table {
	std::int16_t value[1 << 16];
};

constexpr pair_table
make_pair_table()
{
	pair_table t{};
	for (unsigned pair = 0; pair < (1u << 16); pair++) {
		const int high = hex_value(static_cast<unsigned char>(pair & 0xFF));
		const int low = hex_value(static_cast<unsigned char>(pair >> 8));
		t.value[pair] = static_cast<std::int16_t>(high < 0 || low < 0 ? -1 : high << 4 | low);
	}
	return t;
}

inline constexpr pair_table pairs = make_pair_table();

inline int
pair_value(const unsigned char *text)
{
	return pairs.value[unsigned(text[0]) | unsigned(text[1]) << 8];
}

#ifdef WIDE_WORDS
// Sixteen characters that are all hex digits, as the eight bytes their
// pairs give, in the low half of eight; false where any of them is no
// hex digit.
inline bool
hex_16(const unsigned char *text, __m128i &eight)
{
	const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
	// Moved so that its range starts at -128, a character is in it when
	// it is then below the range's end: one add and one signed compare.
	const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(c, _mm_set1_epi8(0x80 - '0')),
	    _mm_set1_epi8(-128 + 10));
	const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
	const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(0x80 - 'a')),
	    _mm_set1_epi8(-128 + 6));
	if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF)
		return false;
	const __m128i nibbles = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
	    _mm_and_si128(letter, _mm_set1_epi8(9)));
	// Each 16-bit lane: its first character's nibble above its second's.
	const __m128i lanes = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(nibbles, 4),
	    _mm_srli_epi16(nibbles, 8)), _mm_set1_epi16(0x00FF));
	eight = _mm_packus_epi16(lanes, lanes);
	return true;
}

// The sum of the bytes in the low half of eight.
inline unsigned
sum_8(__m128i eight)
{
	return unsigned(_mm_cvtsi128_si32(_mm_sad_epu8(eight, _mm_setzero_si128())));
}

// At keep + r, the mask of the last r of eight bytes (r from 1 to 7).
inline const unsigned char keep[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// The bytes of the first of pairs_given hex digit pairs at text that are
// all two digits, into bytes, their sum added to total. Their number.
[[gnu::always_inline]] inline std::size_t
hex_pairs(const unsigned char *text, std::size_t pairs_given, unsigned char *bytes,
    unsigned &total)
{
	std::size_t n = 0;
	unsigned sum = 0;
	// Eight pairs at once where the host has SSE2, the last few of them
	// with the seven pairs before them again; four a word where it loads
	// words little-endian; the rest, and the group that holds a character
	// that is no digit, a pair at a time.
#ifdef WIDE_WORDS
	__m128i eight;
	for (; n + 8 <= pairs_given && hex_16(text + 2 * n, eight); n += 8) {
		_mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + n), eight);
		sum += sum_8(eight);
	}
	if (n < pairs_given && pairs_given >= 8 && pairs_given - n < 8 &&
	    hex_16(text + 2 * (pairs_given - 8), eight)) {
		_mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + pairs_given - 8), eight);
		const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(keep +
		    (pairs_given - n)));
		total += sum + sum_8(_mm_and_si128(eight, mask));
		return pairs_given;
	}
#endif
	if constexpr (host_little_endian) {
		for (; n + 4 <= pairs_given; n += 4) {
			const std::uint64_t w = load_host_word<std::uint64_t>(text + 2 * n);
			const int v0 = pairs.value[w & 0xFFFF], v1 = pairs.value[(w >> 16) & 0xFFFF];
			const int v2 = pairs.value[(w >> 32) & 0xFFFF], v3 = pairs.value[w >> 48];
			if ((v0 | v1 | v2 | v3) < 0)
				break;
			const std::uint32_t four = std::uint32_t(v0) | std::uint32_t(v1) << 8 |
			    std::uint32_t(v2) << 16 | std::uint32_t(v3) << 24;
			store_host_word(bytes + n, four);
			sum += unsigned(v0 + v1 + v2 + v3);
		}
	}
	for (; n < pairs_given; n++) {
		const int value = pair_value(text + 2 * n);
		if (value < 0)
			break;
		bytes[n] = static_cast<unsigned char>(value);
		sum += unsigned(value);
	}
	total += sum;
	return n;
}

// Each byte's two upper-case hex digits, looked up at once.
struct digit_pairs {
	char digits[256][2];
	constexpr digit_pairs() : digits()
	{
		for (int b = 0; b < 256; b++) {
			digits[b][0] = HEX_DIGITS[b >> 4];
			digits[b][1] = HEX_DIGITS[b & 0xF];
		}
	}
};
inline constexpr digit_pairs digit_pair_table;

// Sixteen bytes as their 32 upper-case hex digits at text; their sum.
[[gnu::always_inline]] inline unsigned
hex_encode_16(const unsigned char *bytes, char *text)
{
#ifdef WIDE_WORDS
	const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
	const __m128i nibble = _mm_set1_epi8(0x0F);
	const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
	const __m128i low = _mm_and_si128(v, nibble);
	// A nibble's digit: '0' on, and 7 more past 9 to reach 'A'.
	const auto digit = [](__m128i n) {
		const __m128i letter = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
		return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')),
		    _mm_and_si128(letter, _mm_set1_epi8(7)));
	};
	const __m128i h = digit(high), l = digit(low);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(text), _mm_unpacklo_epi8(h, l));
	_mm_storeu_si128(reinterpret_cast<__m128i *>(text + 16), _mm_unpackhi_epi8(h, l));
	return lane_sums(byte_sums(v));
#else
	unsigned sum = 0;
	for (int i = 0; i < 16; i++) {
		__builtin_memcpy(text + 2 * i, digit_pair_table.digits[bytes[i]], 2);
		sum += bytes[i];
	}
	return sum;
#endif
}
