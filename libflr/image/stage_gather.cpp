#include <algorithm>
#include <cstring>

#include "image_pipeline.h"

static void
gather_bytes(image_pipeline &p, const stage_bytes &b)
{
	gather_state &g = p.gather;
	std::uint64_t from = std::max(b.at, g.window_low);
	std::uint64_t to = std::min(b.at + b.count, g.window_low + WINDOW_BYTES);
	if (from < to && b.bytes != nullptr) {
		std::memcpy(g.window + (from - g.window_low), b.bytes + (from - b.at), to - from);
		if (p.settings.placed != nullptr)
			p.settings.placed(p.settings.placed_user, from, to - from, p.sink.input_name);
	}
}

bool
write_window(image_pipeline &p)
{
	const gather_state &g = p.gather;
	const address_bits &given = p.overlaps.given;
	std::uint64_t end = g.window_low + WINDOW_BYTES;
	p.pass = &write_stage;
	for (std::uint64_t a = bits_next(given, g.window_low, end); a < end;) {
		std::uint64_t run_end = bits_next_clear(given, a, end);
		write_stage.piece_start(p, a, a);
		write_stage.take(p, stage_bytes{g.window + (a - g.window_low), a, run_end - a, a,
		    run_end, 0});
		a = bits_next(given, run_end, end);
	}
	return p.sink.failure.status == FLR_OK;
}

const stage gather_stage = {"gather", nullptr, gather_bytes, true};
