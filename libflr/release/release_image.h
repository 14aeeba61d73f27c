// An image the release steps (release_steps.h) work on: its bytes at
// their addresses in a file (a work file, sparse where nothing lies), and
// which addresses hold one. The caller owns it, opens and closes its file
// and frees its sets with release_clear; nothing here prints or exits, and
// every failure is kept in the caller's image_failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address_bits.h"
#include "failure.h"
#include "release_steps.h"

struct release_image {
	int fd = -1;			// the bytes, at offsets equal to their addresses
	const char *name = "the work file in TMPDIR";	// in messages
	address_bits placed{};		// the addresses that hold a byte
	address_bits made{};		// ... that a step filled or stored
	// ... that --skip-zeros keeps: those made, and those a stored value
	// is computed over.
	address_bits kept{};
	std::uint64_t low = ADDRESS_LIMIT, end = 0;	// of the bytes placed
	unsigned char buf[1 << 16];
	// The file mapped from map_low to map_end, where it can be: its bytes
	// are then read in place, not copied.
	const unsigned char *map = nullptr;
	std::uint64_t map_low = 0, map_end = 0;
};

// Every set emptied and the mapping freed; the file is the caller's.
void release_clear(release_image &img);

// n bytes at address at, placed: a later byte wins. False with why kept.
bool release_put(release_image &img, std::uint64_t at, const unsigned char *bytes, std::size_t n,
    image_failure &f);
// Bytes put into an image as they come, gathered while they run on into
// one write of RELEASE_RUN_BYTES at most: a text input hands them over a
// record at a time. The caller owns bytes, and frees it.
inline constexpr std::size_t RELEASE_RUN_BYTES = 1 << 18;

struct release_run {
	unsigned char *bytes = nullptr;	// RELEASE_RUN_BYTES of them
	std::size_t len = 0;
	std::uint64_t start = 0;	// the address of bytes[0]
};

// n bytes at address at (zeros, for null bytes) into the run, which is
// written out first where they do not run on from it or it is full: a
// byte that goes back below the run is written after it, and the later
// one wins. False with why kept.
bool release_gather(release_image &img, release_run &r, std::uint64_t at,
    const unsigned char *bytes, std::uint64_t n, image_failure &f);
// The run written out, and emptied. False with why kept.
bool release_flush(release_image &img, release_run &r, image_failure &f);

// n bytes from address at into buf, every one placed. False with why kept.
bool release_read(const release_image &img, std::uint64_t at, unsigned char *buf, std::size_t n,
    image_failure &f);
// n (at most sizeof img.buf) bytes from address at, every one placed: in
// the mapping where it holds them, else read into img.buf; null with why
// kept.
const unsigned char *release_bytes(release_image &img, std::uint64_t at, std::size_t n,
    image_failure &f);

// The fill steps over the image, in their order. --gap-fill fills
// gap_low..gap_high-1: from the lowest byte given, or where the caller's
// image starts, to the highest, or where it ends; --pad-to runs on from
// there. False with why kept.
bool apply_fills(release_image &img, const release_steps &s, std::uint64_t gap_low,
    std::uint64_t gap_high, image_failure &f);

// A stored value's range and DEST once its symbols are known: the range
// is low..high-1.
struct value_place {
	std::uint64_t low, high, dest;
};

// Where each stored value lies: a number as given, a symbol's name through
// find (its value, false when there is none: the failure then kept by it).
typedef bool (*symbol_finder)(void *user, const char *name, std::uint64_t &value,
    image_failure &f);
bool place_values(const release_steps &s, symbol_finder find, void *user, value_place *places,
    image_failure &f);

// What a stored value came to: its bytes at DEST, and whether they are
// what the image held there (for a check).
struct value_result {
	unsigned char bytes[32];
	unsigned size;
	unsigned char held[32];		// what DEST held before, where it held a byte
	bool matched;			// every byte of DEST held the value
};

// Each value computed in the order given and stored at its DEST, with
// handed (if not null) told of each. The rules: the range lies whole in
// the image, a whole number of the algorithm's units long; DEST lies
// outside it, within 4 GiB, and over no byte given with another value;
// no range holds the DEST of a value after it. False with why kept.
typedef void (*value_handler)(void *user, const stored_value &v, const value_place &at,
    const value_result &r);
bool apply_values(release_image &img, const release_steps &s, const value_place *places,
    value_handler handed, void *user, image_failure &f);

// One value computed over the image as it stands and compared with what
// DEST holds, for a check: false with why kept when it cannot be (a
// range or DEST not placed whole).
bool check_value(release_image &img, const stored_value &v, const value_place &at,
    value_result &r, image_failure &f);
