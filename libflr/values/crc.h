// CRCs of any width from 3 to 64 bits, in the parameters of the public
// CRC catalogue: width, polynomial, initial register, input and output
// reflected or not, and the value the result is XORed with. The caller
// owns a crc_state; nothing is allocated or kept elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

struct crc_model {
	unsigned width;			// 3..64
	std::uint64_t poly, init;	// without the top bit; below 2^width
	bool refin, refout;
	std::uint64_t xorout;
};

struct crc_named_model {
	const char *name;
	const char *aliases;		// the catalogue's other names, space apart
	crc_model model;
};

// The catalogue's models, and the one named name (its name or an alias,
// upper or lower case), or null.
extern const crc_named_model CRC_CATALOGUE[];
extern const std::size_t CRC_CATALOGUE_SIZE;
const crc_named_model *crc_model_named(const char *name);

// Whether a model's fields are within their widths; the engine takes no
// other.
bool crc_model_valid(const crc_model &m);

// A CRC being computed: begun, fed bytes in any pieces, and ended.
struct crc_state {
	crc_model model;
	std::uint64_t table[256];	// one byte's step, the register at the top
	std::uint64_t reg;		// the register, its top bit at bit 63
};

// m must be valid.
void crc_begin(crc_state &s, const crc_model &m);
void crc_feed(crc_state &s, const unsigned char *bytes, std::size_t n);
std::uint64_t crc_end(const crc_state &s);
