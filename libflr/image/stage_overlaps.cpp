/*
 * Finds addresses given more than once and whether their values differ, in three stages that share
 * p.overlaps. Map must have covered the inputs before verify runs, since verify looks only at
 * addresses in twice; locate searches for the address set in o.locate.
 */
#include <cstdint>

#include "address_frame.h"
#include "image_pipeline.h"

static void
map_bytes(image_pipeline &p, const stage_bytes &b)
{
	overlaps_state &o = p.overlaps;
	if (!bits_add(o.given, b.at, b.at + b.count, &o.twice))
		out_of_memory(p.sink);
	p.found.twice = p.found.twice || !bits_empty(o.twice);
}

// The first value at each address given twice is kept; every address a
// later one differs at is a conflict.
static void
compare_values(image_pipeline &p, const stage_bytes &b)
{
	overlaps_state &o = p.overlaps;
	const std::uint64_t at = b.at, n = b.count;
	for (std::uint64_t a = bits_next(o.twice, at, at + n); a < at + n;
	    a = bits_next(o.twice, a + 1, at + n)) {
		// A null bytes stands for zeros, which are compared like given values.
		const unsigned char value = b.bytes != nullptr ? b.bytes[a - at] : 0;
		unsigned char first = value;
		int held = values_keep_first(o.first_values, a, first);
		if (held < 0 || (held == 1 && first != value && !bits_add(o.conflicts, a, a + 1, nullptr))) {
			out_of_memory(p.sink);
			return;
		}
		p.found.conflict = p.found.conflict || (held == 1 && first != value);
	}
}

static void
locate_bytes(image_pipeline &p, const stage_bytes &b)
{
	overlaps_state &o = p.overlaps;
	// Only the first match counts. With at 0x100, offset 8 and locate 0x104, the place kept is 12
	// bytes into the reader's call.
	if (o.locate >= b.at && o.locate < b.at + b.count && !o.located) {
		o.located = true;
		p.found.first_place = keep_place(p, p.in.place, b.offset + (o.locate - b.at),
		    FIRST_SLOT);
	}
}

const stage map_stage = {"map", nullptr, map_bytes, false};
const stage verify_stage = {"verify", nullptr, compare_values, false};
const stage locate_stage = {"locate", nullptr, locate_bytes, false};
