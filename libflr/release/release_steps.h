// The release steps: what an image becomes between its inputs and its
// output form, in one fixed order, the one flrpack(1) and flrcheck(1)
// document:
//
//   fill    --fill ranges, each address no input gives within one
//           becoming its byte; then --gap-fill between the lowest and
//           the highest byte, and --pad-to on up to its address, with
//           the gap-fill byte; then --align, each block rounded out to
//           a multiple of its unit with its byte
//   values  each --checksum in the order given, over the image as it
//           stands then (filled, and holding the values stored before
//           it), stored at its DEST
//
// Only a step's words are kept here; the caller owns them, and what they
// point to. release_image.h applies them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checksums.h"

// --fill=BYTE:LOW,HIGH.
struct fill_range {
	std::uint64_t low, high;
	unsigned char byte;
};

// LOW, HIGH or DEST of a stored value: an address, or an ELF symbol's
// name whose value the caller finds (symbol[0] != 0).
struct value_address {
	std::uint64_t value;
	char symbol[128];
};

// --checksum=ALGORITHM:LOW,HIGH@DEST[:be|:le], or one --verify.
struct stored_value {
	const char *option;		// "--checksum" or "--verify", for messages
	const char *text;		// as given after it
	checksum_algorithm algorithm;
	char algorithm_name[96];	// as given, for reports
	value_address low, high, dest;	// high is a length with length_form
	bool length_form;		// LOW+LENGTH
	bool big_endian;		// :be
};

struct release_steps {
	bool gap_fill = false;
	unsigned char gap_byte = 0;
	bool pad_to = false;
	std::uint64_t pad_address = 0;	// the image runs on to pad_address - 1
	const fill_range *fills = nullptr;
	std::size_t fill_count = 0;
	std::uint64_t align = 0;	// a power of two; 0 or 1: none
	unsigned char align_byte = 0xFF;
	const stored_value *values = nullptr;
	std::size_t value_count = 0;
};

// Whether any step is asked for.
bool release_asked(const release_steps &steps);

// The text of --checksum or --verify into v, read from the right: a
// trailing ":be" or ":le", the last '@' (DEST), the last ':' before it
// (LOW,HIGH or LOW+LENGTH); the algorithm is the rest. False with why.
bool parse_stored_value(const char *text, stored_value &v, char (&why)[160]);

// BYTE:LOW,HIGH of --fill, and N[:BYTE] of --align. False with why.
bool parse_fill_range(const char *text, fill_range &f, char (&why)[160]);
bool parse_align(const char *text, std::uint64_t &unit, unsigned char &byte, char (&why)[160]);

// Rules between the steps that hold whatever the image: two --fill
// ranges that overlap with different bytes. False with why.
bool release_steps_agree(const release_steps &steps, char (&why)[320]);
