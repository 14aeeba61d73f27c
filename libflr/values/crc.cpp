// A table a byte, over a 64-bit register that holds the CRC's register
// at its top: one engine for every width. A reflected model takes each
// input byte reflected, and the result is reflected at the end where
// the model says so.
#include "crc.h"

#include <cctype>
#include <cstring>

namespace {

constexpr std::uint64_t
reflect(std::uint64_t v, unsigned bits)
{
	std::uint64_t r = 0;
	for (unsigned i = 0; i < bits; i++, v >>= 1)
		r = r << 1 | (v & 1);
	return r;
}

// Every byte reflected, made when the library is built: a reflected
// model's bytes cost one load each.
struct byte_table {
	unsigned char value[256];
};

constexpr byte_table
make_reflected_bytes()
{
	byte_table t{};
	for (unsigned b = 0; b < 256; b++)
		t.value[b] = static_cast<unsigned char>(reflect(b, 8));
	return t;
}

constexpr byte_table REFLECTED = make_reflected_bytes();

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

void
crc_begin(crc_state &s, const crc_model &m)
{
	s.model = m;
	const unsigned shift = 64 - m.width;
	const std::uint64_t poly = m.poly << shift;
	for (unsigned b = 0; b < 256; b++) {
		std::uint64_t r = std::uint64_t(b) << 56;
		for (int k = 0; k < 8; k++)
			r = (r & (1ull << 63)) != 0 ? (r << 1) ^ poly : r << 1;
		s.table[b] = r;
	}
	s.reg = m.init << shift;
}

void
crc_feed(crc_state &s, const unsigned char *bytes, std::size_t n)
{
	std::uint64_t reg = s.reg;
	const bool refin = s.model.refin;
	for (std::size_t i = 0; i < n; i++) {
		const unsigned byte = refin ? REFLECTED.value[bytes[i]] : bytes[i];
		reg = (reg << 8) ^ s.table[(reg >> 56) ^ byte];
	}
	s.reg = reg;
}

std::uint64_t
crc_end(const crc_state &s)
{
	const crc_model &m = s.model;
	std::uint64_t crc = s.reg >> (64 - m.width);
	if (m.refout)
		crc = reflect(crc, m.width);
	return (crc ^ m.xorout) & width_mask(m.width);
}
