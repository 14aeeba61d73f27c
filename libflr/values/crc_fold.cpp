// The folding of crc_fold.h. Sixteen bytes are a polynomial of degree
// below 128, H x^64 + L; moved D bits on, they are congruent to
// H (x^(64+D) mod G) + L (x^D mod G), two carry-less products of 64 by 32
// bits, XORed into the sixteen bytes D bits on. Four lanes keep four such
// products in flight; they are folded into one at the end.
//
// A reflected register reads the bytes as they lie (little-endian), its
// bit j the coefficient of x^(127-j); a product of two such reflected
// halves comes out one bit short of the reflected product, which the
// keys make up for by one power of x less. A straight one turns each
// sixteen bytes round first, so that bit i is the coefficient of x^i.
#include "crc_fold.h"

#if CRC_FOLD

#include <cstring>

#include <immintrin.h>

namespace {

// x^n modulo g, a polynomial of degree d with its top bit.
std::uint64_t
power_mod(unsigned n, std::uint64_t g, unsigned d)
{
	std::uint64_t r = 1;
	for (unsigned i = 0; i < n; i++) {
		r <<= 1;
		if (((r >> d) & 1) != 0)
			r ^= g;
	}
	return r;
}

std::uint64_t
reverse64(std::uint64_t v)
{
	std::uint64_t r = 0;
	for (int i = 0; i < 64; i++, v >>= 1)
		r = r << 1 | (v & 1);
	return r;
}

__attribute__((target("pclmul,ssse3"))) inline __m128i
moved(__m128i v, __m128i keys)
{
	return _mm_xor_si128(_mm_clmulepi64_si128(v, keys, 0x00), _mm_clmulepi64_si128(v, keys, 0x11));
}

template <bool REFLECTED>
__attribute__((target("pclmul,ssse3"))) inline __m128i
block(const unsigned char *p)
{
	const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
	if (REFLECTED)
		return v;
	return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

template <bool REFLECTED>
__attribute__((target("pclmul,ssse3"))) void
fold(const crc_fold_keys &k, std::uint32_t reg, const unsigned char *p, std::size_t blocks,
    unsigned char out[16])
{
	const __m128i far = _mm_set_epi64x(std::int64_t(k.far[1]), std::int64_t(k.far[0]));
	const __m128i near = _mm_set_epi64x(std::int64_t(k.near[1]), std::int64_t(k.near[0]));
	// The register goes into the first bits the input gives: the bottom
	// of the first bytes as they lie, or the top once they are turned.
	const __m128i first = REFLECTED ? _mm_cvtsi32_si128(int(reg)) :
	    _mm_set_epi32(int(reg), 0, 0, 0);
	__m128i a0 = _mm_xor_si128(block<REFLECTED>(p), first), a1 = block<REFLECTED>(p + 16);
	__m128i a2 = block<REFLECTED>(p + 32), a3 = block<REFLECTED>(p + 48);
	p += 64;
	blocks -= 4;
	for (; blocks >= 4; p += 64, blocks -= 4) {
		a0 = _mm_xor_si128(moved(a0, far), block<REFLECTED>(p));
		a1 = _mm_xor_si128(moved(a1, far), block<REFLECTED>(p + 16));
		a2 = _mm_xor_si128(moved(a2, far), block<REFLECTED>(p + 32));
		a3 = _mm_xor_si128(moved(a3, far), block<REFLECTED>(p + 48));
	}
	__m128i a = _mm_xor_si128(moved(a0, near), a1);
	a = _mm_xor_si128(moved(a, near), a2);
	a = _mm_xor_si128(moved(a, near), a3);
	for (; blocks > 0; p += 16, blocks--)
		a = _mm_xor_si128(moved(a, near), block<REFLECTED>(p));
	if (!REFLECTED)
		a = _mm_shuffle_epi8(a, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
	_mm_storeu_si128(reinterpret_cast<__m128i *>(out), a);
}

} // namespace

bool
crc_fold_available()
{
	__builtin_cpu_init();
	return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

void
crc_fold_keys_for(crc_fold_keys &k, unsigned width, std::uint64_t poly, bool reflected)
{
	// The keys go where moved() multiplies them: the first of a pair with
	// the low half of the sixteen bytes, the second with the high half.
	// Reflected, the low half is H.
	if (reflected) {
		const std::uint64_t g = std::uint64_t(1) << width | poly;
		auto key = [&](unsigned n) { return reverse64(power_mod(n - 1, g, width)); };
		k.far[0] = key(64 + 512);
		k.far[1] = key(512);
		k.near[0] = key(64 + 128);
		k.near[1] = key(128);
		return;
	}
	const std::uint64_t g = std::uint64_t(1) << 32 | poly << (32 - width);
	k.far[0] = power_mod(512, g, 32);
	k.far[1] = power_mod(64 + 512, g, 32);
	k.near[0] = power_mod(128, g, 32);
	k.near[1] = power_mod(64 + 128, g, 32);
}

void
crc_fold(const crc_fold_keys &k, bool reflected, std::uint32_t reg, const unsigned char *p,
    std::size_t blocks, unsigned char out[16])
{
	if (reflected)
		fold<true>(k, reg, p, blocks, out);
	else
		fold<false>(k, reg, p, blocks, out);
}

#else

bool
crc_fold_available()
{
	return false;
}

void
crc_fold_keys_for(crc_fold_keys &, unsigned, std::uint64_t, bool)
{
}

void
crc_fold(const crc_fold_keys &, bool, std::uint32_t, const unsigned char *, std::size_t,
    unsigned char *)
{
}

#endif
