// The codecs' sixteen-byte steps, where the host has SSE2 (every x86-64
// does): WIDE_WORDS says they are built. FLRLOAD_PORTABLE_HEX builds the
// word-at-a-time codecs every host has instead, for the tests that check
// them.
#pragma once

#if defined(__SSE2__) && !defined(FLRLOAD_PORTABLE_HEX)
#define WIDE_WORDS 1
#include <emmintrin.h>

#include <cstdint>

// The sum of sixteen bytes' values, their two halves summed apart by
// _mm_sad_epu8 (or the sums of several such, in the same two lanes).
inline std::uint32_t
lane_sums(__m128i sums)
{
	return std::uint32_t(_mm_cvtsi128_si32(sums)) +
	    std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

inline __m128i
byte_sums(__m128i bytes)
{
	return _mm_sad_epu8(bytes, _mm_setzero_si128());
}
#endif
