// CRCs of any width from 3 to 64 bits, in the parameters of the public
// CRC catalogue: width, polynomial, initial register, input and output
// reflected or not, and the value the result is XORed with. The caller
// owns a crc_state; nothing is allocated or kept elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc_fold.h"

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

// A CRC being computed: begun, fed bytes in any pieces, and ended. A
// model fed least significant bit first keeps its register reflected at
// the bottom of a 64-bit word, any other at its top. One of 32 bits or
// fewer steps sixteen bytes at a time through sixteen tables of 32-bit
// entries (narrow[k]: a byte followed by k zero bytes), a wider one eight
// bytes at a time through eight of 64 bits; both fit in 16 KiB. A
// narrow one fed 64 bytes or more at once folds them with carry-less
// multiplication where the CPU has it (crc_fold.h); where it has not, the
// CRC-32 of zlib's polynomial goes through zlib itself, if the build has
// it.
struct crc_state {
	crc_model model;
	bool reflected;			// refin: the register at the bottom, reflected
	bool through_zlib;
	bool narrow;			// width <= 32: the narrow tables
	bool folds;			// ... and the folding, its keys in fold_keys
	crc_fold_keys fold_keys;
	std::uint64_t reg;
	union {
		std::uint64_t table[8][256];
		std::uint32_t narrow_table[16][256];
	};
};

// m must be valid.
void crc_begin(crc_state &s, const crc_model &m);
void crc_feed(crc_state &s, const unsigned char *bytes, std::size_t n);
std::uint64_t crc_end(const crc_state &s);
