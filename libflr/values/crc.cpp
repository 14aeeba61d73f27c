// Two engines for every width from 3 to 64, eight bytes a step: one for
// models fed least significant bit first, one for the rest (crc.h).
#include "crc.h"
#include "libs_on_use.h"

#include <cctype>
#include <cstring>

#ifdef FLR_HAVE_ZLIB
#include <zlib.h>
#define FLR_CRC_ZLIB 1
#else
#define FLR_CRC_ZLIB 0
#endif

namespace {

constexpr std::uint64_t
reflect(std::uint64_t v, unsigned bits)
{
	std::uint64_t r = 0;
	for (unsigned i = 0; i < bits; i++, v >>= 1)
		r = r << 1 | (v & 1);
	return r;
}

std::uint64_t
width_mask(unsigned width)
{
	return width == 64 ? ~0ull : (1ull << width) - 1;
}

// name against one of the space-separated names in list, case apart.
bool
names_one_of(const char *name, const char *list)
{
	const std::size_t len = std::strlen(name);
	for (const char *p = list; *p != '\0';) {
		const char *end = std::strchr(p, ' ');
		const std::size_t n = end != nullptr ? std::size_t(end - p) : std::strlen(p);
		bool same = n == len;
		for (std::size_t i = 0; same && i < n; i++)
			same = std::toupper(static_cast<unsigned char>(p[i])) ==
			    std::toupper(static_cast<unsigned char>(name[i]));
		if (same)
			return true;
		p += n;
		while (*p == ' ')
			p++;
	}
	return false;
}

} // namespace

bool
crc_model_valid(const crc_model &m)
{
	if (m.width < 3 || m.width > 64)
		return false;
	const std::uint64_t mask = width_mask(m.width);
	return (m.poly & ~mask) == 0 && (m.init & ~mask) == 0 && (m.xorout & ~mask) == 0;
}

const crc_named_model *
crc_model_named(const char *name)
{
	for (std::size_t i = 0; i < CRC_CATALOGUE_SIZE; i++)
		if (names_one_of(name, CRC_CATALOGUE[i].name) ||
		    names_one_of(name, CRC_CATALOGUE[i].aliases))
			return &CRC_CATALOGUE[i];
	return nullptr;
}

namespace {

// table[k][b]: byte b followed by k zero bytes, through the register at
// the bottom (reflected) or the top of 64 bits.
void
wide_tables_reflected(crc_state &s, const crc_model &m)
{
	const std::uint64_t poly = reflect(m.poly, m.width);
	for (unsigned b = 0; b < 256; b++) {
		std::uint64_t r = b;
		for (int k = 0; k < 8; k++)
			r = (r & 1) != 0 ? (r >> 1) ^ poly : r >> 1;
		s.table[0][b] = r;
	}
	for (unsigned k = 1; k < 8; k++)
		for (unsigned b = 0; b < 256; b++) {
			const std::uint64_t r = s.table[k - 1][b];
			s.table[k][b] = (r >> 8) ^ s.table[0][r & 0xFF];
		}
}

void
wide_tables_straight(crc_state &s, const crc_model &m)
{
	const std::uint64_t poly = m.poly << (64 - m.width);
	for (unsigned b = 0; b < 256; b++) {
		std::uint64_t r = std::uint64_t(b) << 56;
		for (int k = 0; k < 8; k++)
			r = (r & (1ull << 63)) != 0 ? (r << 1) ^ poly : r << 1;
		s.table[0][b] = r;
	}
	for (unsigned k = 1; k < 8; k++)
		for (unsigned b = 0; b < 256; b++) {
			const std::uint64_t r = s.table[k - 1][b];
			s.table[k][b] = (r << 8) ^ s.table[0][r >> 56];
		}
}

// The same in 32 bits, sixteen of them: the register at the bottom, or at
// the top of 32 bits (the top 32 of the wide register).
void
narrow_tables(crc_state &s, const crc_model &m)
{
	auto &t = s.narrow_table;
	if (s.reflected) {
		const std::uint32_t poly = std::uint32_t(reflect(m.poly, m.width));
		for (unsigned b = 0; b < 256; b++) {
			std::uint32_t r = b;
			for (int k = 0; k < 8; k++)
				r = (r & 1) != 0 ? (r >> 1) ^ poly : r >> 1;
			t[0][b] = r;
		}
		for (unsigned k = 1; k < 16; k++)
			for (unsigned b = 0; b < 256; b++)
				t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
		return;
	}
	const std::uint32_t poly = std::uint32_t(m.poly << (32 - m.width));
	for (unsigned b = 0; b < 256; b++) {
		std::uint32_t r = std::uint32_t(b) << 24;
		for (int k = 0; k < 8; k++)
			r = (r & 0x80000000u) != 0 ? (r << 1) ^ poly : r << 1;
		t[0][b] = r;
	}
	for (unsigned k = 1; k < 16; k++)
		for (unsigned b = 0; b < 256; b++)
			t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
}

} // namespace

void
crc_begin(crc_state &s, const crc_model &m)
{
	s.model = m;
	s.reflected = m.refin;
	// zlib's CRC-32 is this model's register with all ones XORed in and
	// out: any init and xorout go through it where the CPU cannot fold,
	// which is faster still.
	s.narrow = m.width <= 32;
	s.folds = s.narrow && crc_fold_available();
	s.through_zlib = FLR_CRC_ZLIB && !s.folds && m.width == 32 && m.poly == 0x04C11DB7 &&
	    m.refin && m.refout && zlib_crc_ready();
	const unsigned shift = 64 - m.width;
	if (s.folds)
		crc_fold_keys_for(s.fold_keys, m.width, m.poly, s.reflected);
	if (s.narrow)
		narrow_tables(s, m);
	else if (s.reflected)
		wide_tables_reflected(s, m);
	else
		wide_tables_straight(s, m);
	s.reg = s.reflected ? reflect(m.init, m.width) : m.init << shift;
}

namespace {

// Least significant bit first: the register at the bottom, eight bytes a
// step as a little-endian word.
std::uint64_t
feed_reflected(const crc_state &s, std::uint64_t reg, const unsigned char *p, std::size_t n)
{
	const auto &t = s.table;
	for (; n >= 8; p += 8, n -= 8) {
		const std::uint64_t x = reg ^ (std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8 |
		    std::uint64_t(p[2]) << 16 | std::uint64_t(p[3]) << 24 | std::uint64_t(p[4]) << 32 |
		    std::uint64_t(p[5]) << 40 | std::uint64_t(p[6]) << 48 | std::uint64_t(p[7]) << 56);
		reg = t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^
		    t[4][(x >> 24) & 0xFF] ^ t[3][(x >> 32) & 0xFF] ^ t[2][(x >> 40) & 0xFF] ^
		    t[1][(x >> 48) & 0xFF] ^ t[0][x >> 56];
	}
	for (; n > 0; p++, n--)
		reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
	return reg;
}

// Most significant bit first: the register at the top, eight bytes a
// step as a big-endian word.
std::uint64_t
feed_straight(const crc_state &s, std::uint64_t reg, const unsigned char *p, std::size_t n)
{
	const auto &t = s.table;
	for (; n >= 8; p += 8, n -= 8) {
		const std::uint64_t x = reg ^ (std::uint64_t(p[0]) << 56 | std::uint64_t(p[1]) << 48 |
		    std::uint64_t(p[2]) << 40 | std::uint64_t(p[3]) << 32 | std::uint64_t(p[4]) << 24 |
		    std::uint64_t(p[5]) << 16 | std::uint64_t(p[6]) << 8 | std::uint64_t(p[7]));
		reg = t[7][x >> 56] ^ t[6][(x >> 48) & 0xFF] ^ t[5][(x >> 40) & 0xFF] ^
		    t[4][(x >> 32) & 0xFF] ^ t[3][(x >> 24) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^
		    t[1][(x >> 8) & 0xFF] ^ t[0][x & 0xFF];
	}
	for (; n > 0; p++, n--)
		reg = (reg << 8) ^ t[0][(reg >> 56) ^ *p];
	return reg;
}

std::uint32_t
le32(const unsigned char *p)
{
	return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
	    std::uint32_t(p[3]) << 24;
}

std::uint32_t
be32(const unsigned char *p)
{
	return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
	    std::uint32_t(p[3]);
}

std::uint32_t feed_narrow_reflected(const crc_state &s, std::uint32_t reg, const unsigned char *p,
    std::size_t n);
std::uint32_t feed_narrow_straight(const crc_state &s, std::uint32_t reg, const unsigned char *p,
    std::size_t n);

// The whole sixteen-byte blocks of p folded into sixteen bytes, which the
// tables then take from a zero register: what is left of n.
std::size_t
fold_blocks(const crc_state &s, std::uint32_t &reg, const unsigned char *p, std::size_t n)
{
	unsigned char folded[16];
	crc_fold(s.fold_keys, s.reflected, reg, p, n / 16, folded);
	reg = s.reflected ? feed_narrow_reflected(s, 0, folded, 16) :
	    feed_narrow_straight(s, 0, folded, 16);
	return n % 16;
}

// Sixteen bytes a step: four words, each byte's table by how many bytes
// follow it in the step.
std::uint32_t
feed_narrow_reflected(const crc_state &s, std::uint32_t reg, const unsigned char *p, std::size_t n)
{
	const auto &t = s.narrow_table;
	if (s.folds && n >= CRC_FOLD_LEAST) {
		const std::size_t left = fold_blocks(s, reg, p, n);
		p += n - left;
		n = left;
	}
	for (; n >= 16; p += 16, n -= 16) {
		const std::uint32_t a = reg ^ le32(p), b = le32(p + 4), c = le32(p + 8), d = le32(p + 12);
		reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
		    t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
		    t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
		    t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
	}
	for (; n > 0; p++, n--)
		reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
	return reg;
}

std::uint32_t
feed_narrow_straight(const crc_state &s, std::uint32_t reg, const unsigned char *p, std::size_t n)
{
	const auto &t = s.narrow_table;
	if (s.folds && n >= CRC_FOLD_LEAST) {
		const std::size_t left = fold_blocks(s, reg, p, n);
		p += n - left;
		n = left;
	}
	for (; n >= 16; p += 16, n -= 16) {
		const std::uint32_t a = reg ^ be32(p), b = be32(p + 4), c = be32(p + 8), d = be32(p + 12);
		reg = t[15][a >> 24] ^ t[14][(a >> 16) & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][a & 0xFF] ^
		    t[11][b >> 24] ^ t[10][(b >> 16) & 0xFF] ^ t[9][(b >> 8) & 0xFF] ^ t[8][b & 0xFF] ^
		    t[7][c >> 24] ^ t[6][(c >> 16) & 0xFF] ^ t[5][(c >> 8) & 0xFF] ^ t[4][c & 0xFF] ^
		    t[3][d >> 24] ^ t[2][(d >> 16) & 0xFF] ^ t[1][(d >> 8) & 0xFF] ^ t[0][d & 0xFF];
	}
	for (; n > 0; p++, n--)
		reg = (reg << 8) ^ t[0][(reg >> 24) ^ *p];
	return reg;
}

} // namespace

void
crc_feed(crc_state &s, const unsigned char *bytes, std::size_t n)
{
#if FLR_CRC_ZLIB
	if (s.through_zlib) {
		s.reg = crc32_z(s.reg ^ 0xFFFFFFFF, bytes, n) ^ 0xFFFFFFFF;
		return;
	}
#endif
	// A narrow register is the wide one's bottom 32 bits (reflected) or
	// its top 32.
	if (s.narrow && s.reflected)
		s.reg = feed_narrow_reflected(s, std::uint32_t(s.reg), bytes, n);
	else if (s.narrow)
		s.reg = std::uint64_t(feed_narrow_straight(s, std::uint32_t(s.reg >> 32), bytes, n)) << 32;
	else
		s.reg = s.reflected ? feed_reflected(s, s.reg, bytes, n) : feed_straight(s, s.reg, bytes, n);
}

std::uint64_t
crc_end(const crc_state &s)
{
	const crc_model &m = s.model;
	std::uint64_t crc;
	if (s.reflected)
		crc = m.refout ? s.reg : reflect(s.reg, m.width);
	else
		crc = m.refout ? reflect(s.reg >> (64 - m.width), m.width) : s.reg >> (64 - m.width);
	return (crc ^ m.xorout) & width_mask(m.width);
}
