// The values a release stores over a range of its image, by the names
// the tools take (--checksum=ALGORITHM:...): every CRC of the catalogue
// by name, any other by its parameters ("crc:width=W,poly=P,init=I,
// refin=B,refout=B,xorout=X[,check=C]"), the STM32 CRC unit's word-fed
// CRC-32/MPEG-2, and the plain sums. A value is computed over bytes fed
// in any pieces; the caller owns its state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc.h"

enum class checksum_kind : std::uint8_t {
	CRC,		// model
	STM32_CRC,	// CRC-32/MPEG-2 over 32-bit little-endian words
	SUM8, SUM16, SUM32,		// the bytes added, modulo 2^8, 2^16, 2^32
	SUM8_NEG, SUM16_NEG, SUM32_NEG,	// what makes the range and itself sum to 0
	FLETCHER16, FLETCHER32,		// over bytes; over little-endian 16-bit words
	ADLER32,
	LENGTH32,	// the range's length
	SHA256,		// its 32 digest bytes, in their order
};

struct checksum_algorithm {
	checksum_kind kind;
	crc_model model;		// CRC and STM32_CRC
	unsigned value_bytes;		// stored at DEST
	unsigned unit;			// the range's length must be a multiple of it
};

// Whether this build has SHA-256 (from nettle).
bool checksum_sha256_built();

// The algorithm text names, or false with why (room for 160 bytes).
bool parse_checksum_algorithm(const char *text, checksum_algorithm &a, char (&why)[160]);

struct checksum_state {
	checksum_algorithm algorithm;
	crc_state crc;
	std::uint64_t a, b, length;
	unsigned char held[4];		// a word's bytes not yet fed
	unsigned held_n;
	alignas(8) unsigned char sha256[128];	// SHA-256's own state
};

void checksum_begin(checksum_state &s, const checksum_algorithm &a);
void checksum_feed(checksum_state &s, const unsigned char *bytes, std::size_t n);
// The value as a number (0 for SHA-256, which is no number).
std::uint64_t checksum_end(checksum_state &s);
// The bytes stored at DEST: the value's algorithm.value_bytes bytes, the
// least significant first unless big_endian, or SHA-256's digest.
void checksum_value_bytes(checksum_state &s, bool big_endian, unsigned char (&out)[32]);
