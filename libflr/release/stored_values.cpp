// The stored values: each computed over its range of the image and
// stored at its DEST, or computed and compared with what DEST holds.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "release_image.h"

namespace {

// LOW, HIGH or DEST as an address.
bool
address_of(const value_address &a, symbol_finder find, void *user, std::uint64_t &value,
    image_failure &f)
{
	// An empty symbol means the place was given as a number. flr_check_value relies on this: it
	// refuses symbols, so it can pass a null find.
	if (a.symbol[0] == '\0') {
		value = a.value;
		return true;
	}
	return find != nullptr ? find(user, a.symbol, value, f) :
	    keep_failure(f, FLR_ERR_INPUT, 0, "symbol %s: no ELF input or --symbols=ELF gives "
	    "symbols", a.symbol);
}

// Both ranges exclude their high end, so ranges that only touch do not overlap: 0x100..0x104 and
// 0x104..0x200 give false.
bool
overlap(std::uint64_t a_low, std::uint64_t a_high, std::uint64_t b_low, std::uint64_t b_high)
{
	return a_low < b_high && b_low < a_high;
}

// The value over the range, fed from the image in pieces.
bool
compute(release_image &img, const stored_value &v, const value_place &at, value_result &r,
    image_failure &f)
{
	// The first address in the range without a byte, or at.high when there is none. Testing it
	// before the first feed keeps a gap out of the value.
	std::uint64_t missing = bits_next_clear(img.placed, at.low, at.high);
	if (missing < at.high)
		return keep_failure(f, FLR_ERR_INPUT, 0, "%s=%s: address 0x%08" PRIX64 " in its range "
		    "0x%08" PRIX64 "..0x%08" PRIX64 " holds no byte: no input gives it and no fill "
		    "covers it", v.option, v.text, missing, at.low, at.high - 1);
	checksum_state sum;
	checksum_begin(sum, v.algorithm);
	// A piece may end inside a word, as checksum_feed holds the partial word over to the next
	// piece.
	for (std::uint64_t a = at.low; a < at.high;) {
		std::size_t n = at.high - a < sizeof img.buf ? std::size_t(at.high - a) : sizeof img.buf;
		const unsigned char *bytes = release_bytes(img, a, n, f);
		if (bytes == nullptr)
			return false;
		checksum_feed(sum, bytes, n);
		a += n;
	}
	checksum_value_bytes(sum, v.big_endian, r.bytes);
	r.size = v.algorithm.value_bytes;
	return true;
}

// What DEST holds now, and whether it is the value.
bool
read_dest(release_image &img, const value_place &at, value_result &r, image_failure &f)
{
	r.matched = true;
	std::memset(r.held, 0, sizeof r.held);
	// Read a byte at a time because some bytes of DEST may be placed and others not. An unplaced
	// byte stays 0 in held and still counts as a mismatch, even where the value has a 0. compute
	// must have set r.size and r.bytes first.
	for (unsigned i = 0; i < r.size; i++) {
		if (!bits_any(img.placed, at.dest + i, at.dest + i + 1)) {
			r.matched = false;
			continue;
		}
		if (!release_read(img, at.dest + i, r.held + i, 1, f))
			return false;
		if (r.held[i] != r.bytes[i])
			r.matched = false;
	}
	return true;
}

} // namespace

// Resolves and checks each value on its own; the rules between values wait for apply_values.
// places needs room for value_count entries, and they are complete only when this returns true.
bool
place_values(const release_steps &s, symbol_finder find, void *user, value_place *places,
    image_failure &f)
{
	for (std::size_t i = 0; i < s.value_count; i++) {
		const stored_value &v = s.values[i];
		value_place &at = places[i];
		std::uint64_t high;
		if (!address_of(v.low, find, user, at.low, f) || !address_of(v.high, find, user, high, f) ||
		    !address_of(v.dest, find, user, at.dest, f))
			return false;
		// high is a length or an end, and at.high is exclusive either way: low 0x1000 with length
		// 0x200 gives 0x1200. A sum that wraps past 64 bits comes out below low, so the next test
		// refuses it.
		at.high = v.length_form ? at.low + high : high;
		if (at.high > ADDRESS_LIMIT || at.low >= at.high)
			return keep_failure(f, FLR_ERR_INPUT, 0, "%s=%s: the range 0x%" PRIX64 "..0x%" PRIX64
			    " is empty or runs past 0xFFFFFFFF", v.option, v.text, at.low, at.high);
		const unsigned unit = v.algorithm.unit;
		// The tail of a broken word would stay in checksum_state's held bytes and never reach the
		// value: stm32-crc, with unit 4, would leave out the last 2 of 0x102 bytes.
		if ((at.high - at.low) % unit != 0)
			return keep_failure(f, FLR_ERR_INPUT, 0, "%s=%s: %s takes a range a multiple of %u "
			    "bytes long, not %" PRIu64, v.option, v.text, v.algorithm_name, unit, at.high - at.low);
		if (at.dest + v.algorithm.value_bytes > ADDRESS_LIMIT)
			return keep_failure(f, FLR_ERR_INPUT, 0, "%s=%s: its %u bytes at DEST 0x%08" PRIX64
			    " run past 0xFFFFFFFF", v.option, v.text, v.algorithm.value_bytes, at.dest);
		if (overlap(at.dest, at.dest + v.algorithm.value_bytes, at.low, at.high))
			return keep_failure(f, FLR_ERR_INPUT, 0, "%s=%s: DEST 0x%08" PRIX64 " lies within its "
			    "own range: the value would change the bytes it is computed over", v.option, v.text,
			    at.dest);
	}
	return true;
}

bool
apply_values(release_image &img, const release_steps &s, const value_place *places,
    value_handler handed, void *user, image_failure &f)
{
	// The rules between the values first, so that none is stored for a
	// combination that is refused.
	for (std::size_t i = 0; i < s.value_count; i++)
		for (std::size_t j = i + 1; j < s.value_count; j++) {
			// Only a later DEST inside an earlier range is refused. An earlier DEST inside a later
			// range is fine, since the loop below stores that value before it computes the later
			// one.
			const value_place &a = places[i], &b = places[j];
			const unsigned b_size = s.values[j].algorithm.value_bytes;
			if (overlap(b.dest, b.dest + b_size, a.low, a.high))
				return keep_failure(f, FLR_ERR_INPUT, 0, "%s=%s: its range holds the "
				    "DEST of %s=%s, given after it, so its value would be computed over bytes that "
				    "change: give that one first", s.values[i].option, s.values[i].text,
				    s.values[j].option, s.values[j].text);
			if (overlap(b.dest, b.dest + b_size, a.dest, a.dest + s.values[i].algorithm.value_bytes))
				return keep_failure(f, FLR_ERR_INPUT, 0, "%s=%s and %s=%s store their "
				    "values at DESTs that overlap", s.values[i].option, s.values[i].text,
				    s.values[j].option, s.values[j].text);
		}
	for (std::size_t i = 0; i < s.value_count; i++) {
		const stored_value &v = s.values[i];
		const value_place &at = places[i];
		value_result r;
		if (!compute(img, v, at, r, f) || !read_dest(img, at, r, f))
			return false;
		// A filled byte yields; a byte an input gave must be the value.
		for (unsigned k = 0; k < r.size; k++) {
			// Placed but not made marks a byte that an input gave. held alone cannot tell, as it
			// has 0 for an unplaced byte too.
			const std::uint64_t a = at.dest + k;
			if (bits_any(img.placed, a, a + 1) && !bits_any(img.made, a, a + 1) &&
			    r.held[k] != r.bytes[k])
				return keep_failure(f, FLR_ERR_INPUT, 0, "%s=%s: DEST 0x%08" PRIX64 " holds "
				    "0x%02X, given by an input, where the value puts 0x%02X", v.option, v.text,
				    a, r.held[k], r.bytes[k]);
		}
		if (!release_put(img, at.dest, r.bytes, r.size, f))
			return false;
		if (!bits_add(img.made, at.dest, at.dest + r.size, nullptr) ||
		    !bits_add(img.kept, at.dest, at.dest + r.size, nullptr) ||
		    !bits_add(img.kept, at.low, at.high, nullptr))
			return keep_failure(f, FLR_ERR_NOMEM, 0, "out of memory for the map of the "
			    "image's bytes");
		// r.held still shows DEST as it was before the store.
		if (handed != nullptr)
			handed(user, v, at, r);
	}
	return true;
}

// Stores nothing in the image. A value that differs is no failure: this returns true with
// r.matched false.
bool
check_value(release_image &img, const stored_value &v, const value_place &at, value_result &r,
    image_failure &f)
{
	if (!compute(img, v, at, r, f) || !read_dest(img, at, r, f))
		return false;
	// read_dest lets a missing byte pass as a mismatch. Here it becomes a failure, so that on
	// success a false matched means bytes that are present and differ.
	std::uint64_t missing = bits_next_clear(img.placed, at.dest, at.dest + r.size);
	if (missing < at.dest + r.size)
		return keep_failure(f, FLR_ERR_INPUT, 0, "%s=%s: DEST 0x%08" PRIX64 " holds no byte at "
		    "0x%08" PRIX64 ": there is no value there to check", v.option, v.text, at.dest, missing);
	return true;
}
