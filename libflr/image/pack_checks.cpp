// The checking passes' part of each piece: what the scan learns of the
// inputs (order, reach, bytes beyond 0xFFFFFF), the map of addresses given
// twice, the values given there (verify) and the place of the first value
// of a clash (locate). packer.cpp hands each piece to the pass at hand.
#include <cstdint>
#include <cstdio>

#include "flrload.h"
#include "pack.h"

// A place kept past the reader's call: the section name copied.
static piece_place
keep_place(flr_packer &p, const piece_place &place, std::uint64_t offset, int slot)
{
	piece_place kept = place;
	if (place.line != 0)
		kept.data_column = place.data_column + 2 * offset;
	if (place.section != nullptr) {
		std::snprintf(p.section_names[slot], sizeof p.section_names[slot], "%s", place.section);
		kept.section = p.section_names[slot];
	}
	return kept;
}

void
scan_piece_start(flr_packer &p, std::uint64_t at, std::uint64_t in_addr)
{
	if (at < p.in.high_water)
		p.found.in_order = false;
	if (in_addr > p.found.highest_start || p.found.bytes == 0)
		p.found.highest_start = in_addr;
	// Bytes beyond 0xFFFFFF are reached by running on from the bytes just
	// before them.
	if (at > ADDR_MAX && !p.found.beyond && at != p.in.last_end) {
		p.found.beyond = true;
		p.found.beyond_addr = in_addr;
		p.found.beyond_place = keep_place(p, p.in.place, 0, 0);
	}
}

void
scan_bytes(flr_packer &p, std::uint64_t at, std::uint64_t count, std::uint64_t low,
    std::uint64_t high)
{
	p.found.bytes += count;
	p.found.lowest = low < p.found.lowest ? low : p.found.lowest;
	p.found.highest = high - 1 > p.found.highest ? high - 1 : p.found.highest;
	if (at + count > p.in.high_water)
		p.in.high_water = at + count;
	p.in.last_end = at + count;
}

void
map_bytes(flr_packer &p, std::uint64_t at, std::uint64_t count)
{
	if (!bits_add(p.given, at, at + count, &p.twice))
		out_of_memory(p.sink);
	p.found.twice = p.found.twice || !bits_empty(p.twice);
}

// The first value at each address given twice is kept; a later one that
// differs is the conflict (the first one found, in input order).
void
compare_values(flr_packer &p, const unsigned char *bytes, std::uint64_t at, std::uint64_t n,
    std::uint64_t offset)
{
	for (std::uint64_t a = bits_next(p.twice, at, at + n); a < at + n;
	    a = bits_next(p.twice, a + 1, at + n)) {
		const unsigned char value = bytes != nullptr ? bytes[a - at] : 0;
		unsigned char first = value;
		int held = values_keep_first(p.first_values, a, first);
		if (held < 0) {
			out_of_memory(p.sink);
			return;
		}
		if (held == 1 && first != value && !p.found.conflict) {
			p.found.conflict = true;
			p.found.conflict_addr = a - std::uint64_t(p.settings.change);
			p.found.first_value = first;
			p.found.later_value = value;
			p.found.conflict_place = keep_place(p, p.in.place, offset + (a - at), 1);
		}
	}
}

void
locate_bytes(flr_packer &p, std::uint64_t at, std::uint64_t count, std::uint64_t offset)
{
	if (p.in.locate >= at && p.in.locate < at + count && !p.in.located) {
		p.in.located = true;
		p.found.first_place = keep_place(p, p.in.place, offset + (p.in.locate - at), 2);
	}
}
