#include <algorithm>
#include <cstdio>

#include "flrload.h"
#include "image_pipeline.h"

// The first piece that goes back below bytes given before it: the runs
// kept so far into the map, if they all were kept. They are in order and
// apart, so none of their addresses is given twice among them.
static void
start_map(image_pipeline &p)
{
	const scan_state &s = p.scan;
	if (s.runs_lost)
		return;
	for (std::size_t i = 0; i < s.runs; i++)
		map_stage.take(p, stage_bytes{nullptr, s.run_low[i], s.run_high[i] - s.run_low[i],
		    0, 0, 0});
	p.found.mapped = true;
}

// Bytes given in order, kept as runs while there is room.
static void
keep_run(scan_state &s, std::uint64_t at, std::uint64_t count)
{
	if (count == 0 || s.runs_lost)
		return;
	if (s.runs > 0 && s.run_high[s.runs - 1] == at) {
		s.run_high[s.runs - 1] = at + count;
	} else if (s.runs < SCAN_RUNS) {
		s.run_low[s.runs] = at;
		s.run_high[s.runs] = at + count;
		s.runs++;
	} else {
		s.runs_lost = true;
	}
}

static void
scan_piece_start(image_pipeline &p, std::uint64_t at, std::uint64_t in_addr)
{
	pipeline_findings &f = p.found;
	if (at < p.scan.high_water && f.in_order) {
		f.in_order = false;
		start_map(p);
	}
	if (in_addr > f.highest_start || f.bytes == 0)
		f.highest_start = in_addr;
	// Bytes beyond 0xFFFFFF are reached by running on from the bytes just
	// before them.
	if (at > ADDR_MAX && !f.beyond && at != p.scan.last_end) {
		f.beyond = true;
		f.beyond_addr = in_addr;
		f.beyond_place = keep_place(p, p.in.place, 0, BEYOND_SLOT);
	}
}

static void
scan_bytes(image_pipeline &p, const stage_bytes &b)
{
	pipeline_findings &f = p.found;
	if (f.mapped)
		map_stage.take(p, b);
	else if (f.in_order)
		keep_run(p.scan, b.at, b.count);
	f.bytes += b.count;
	f.lowest = b.low < f.lowest ? b.low : f.lowest;
	f.highest = b.high - 1 > f.highest ? b.high - 1 : f.highest;
	if (b.at + b.count > p.scan.high_water)
		p.scan.high_water = b.at + b.count;
	p.scan.last_end = b.at + b.count;
}

// Bytes read rather than packed, to the caller's handler (if there is
// one), which may stop the reading. The scan is the one pass that reads
// them all once.
static void
deliver(image_pipeline &p, const stage_bytes &b)
{
	if (b.bytes != nullptr && p.handlers != nullptr && p.handlers->bytes != nullptr) {
		std::uint32_t at = std::uint32_t(b.at);
		const unsigned char *bytes = b.bytes;
		std::uint64_t n = b.count;
		while (n > 0 && p.sink.failure.status == FLR_OK) {
			// A run never goes past address 0xFFFFFFFF.
			std::uint64_t run = std::min<std::uint64_t>(n, 0x100000000ull - at);
			if (p.handlers->bytes(p.handlers->user, at, bytes, std::size_t(run)) != 0) {
				keep_failure(p.sink, FLR_STOPPED, 0, "the reading was stopped");
			}
			at = std::uint32_t(at + run);
			bytes += run;
			n -= run;
		}
	}
	scan_bytes(p, b);
}

const stage scan_stage = {"scan", scan_piece_start, scan_bytes, false};
const stage read_stage = {"read", scan_piece_start, deliver, false};
