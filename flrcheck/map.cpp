// --map: where an image lives, for a person. Each run of placed bytes
// (blocks that touch or overlap make one) is a line with its range, its
// length and a bar whose marks stand where it lies in the range the whole
// image spans. A gap longer than all the bytes placed (flash and RAM
// gigabytes apart, say) is folded into a line of its own and takes no room
// on the bars, so that they stay to scale for the rest. Each --region is
// a row with its use and a bar of its own span. ASCII only, so that it
// reads the same in a terminal and in a CI log.
#include <cinttypes>
#include <cstdio>

#include "address_bits.h"
#include "flrcheck.h"
#include "map_text.h"

namespace {

constexpr std::uint64_t BAR_WIDTH = MAP_BAR_WIDTH;

struct map_scale {
	std::uint64_t low, end;		// of the bytes placed
	std::uint64_t fold;		// the bytes placed, for map_folds
	std::uint64_t span;		// the addresses the bars stand for, folded gaps left out
	std::uint64_t width;
};

// Where a on the bar's span lies: its distance from low, less the folded
// gaps below it.
std::uint64_t
bar_place(const address_bits &placed, const map_scale &s, std::uint64_t a)
{
	std::uint64_t folded = 0;
	for (std::uint64_t at = bits_next(placed, s.low, s.end); at < a;) {
		const std::uint64_t run_end = bits_next_clear(placed, at, s.end);
		const std::uint64_t next = bits_next(placed, run_end, s.end);
		if (next <= a && next < s.end && map_folds(next - run_end, s.fold))
			folded += next - run_end;
		at = next;
	}
	return a - s.low - folded;
}

void
report_region_row(const reports &r, const address_bits &placed, const info_region &g)
{
	char line[256 + BAR_WIDTH];
	const std::uint64_t span = g.high - g.low, width = span < BAR_WIDTH ? span : BAR_WIDTH;
	const std::uint64_t used = bits_count(placed, g.low, g.high);
	const std::uint64_t permille = used * 1000 / span;
	// A name has at most 63 bytes: the line has room for it and the bar.
	int n = std::snprintf(line, sizeof line, "  region %s 0x%08" PRIX64 "..0x%08" PRIX64 " %3"
	    PRIu64 ".%" PRIu64 "%% used |", g.name, g.low, g.high - 1, permille / 10, permille % 10);
	// A character stands for its share of the region: '#' where any byte
	// of it is placed.
	for (std::uint64_t i = 0; i < width; i++) {
		const std::uint64_t from = g.low + i * span / width, to = g.low + (i + 1) * span / width;
		line[n++] = bits_any(placed, from, to) ? '#' : '.';
	}
	line[n++] = '|';
	line[n++] = '\n';
	line[n] = '\0';
	report_text(r, line);
}

} // namespace

bool
report_map(const reports &r, memory_image &image, const char *file, const info_request &ask)
{
	char line[128 + BAR_WIDTH];
	if (!image_ready(image))
		return false;
	const address_bits &placed = image.work.placed;
	map_scale s;
	s.end = image.end;
	s.low = bits_next(placed, 0, s.end);
	if (s.low == s.end) {
		std::snprintf(line, sizeof line, "%s: map: no bytes placed\n", file);
		report_text(r, line);
		for (std::size_t i = 0; i < ask.region_count; i++)
			report_region_row(r, placed, ask.regions[i]);
		return true;
	}
	std::uint64_t runs = 0, bytes = 0;
	for (std::uint64_t a = s.low; a < s.end; a = bits_next(placed, a, s.end)) {
		std::uint64_t run_end = bits_next_clear(placed, a, s.end);
		runs++;
		bytes += run_end - a;
		a = run_end;
	}
	s.fold = bytes;
	s.span = bar_place(placed, s, s.end - 1) + 1;
	s.width = s.span < BAR_WIDTH ? s.span : BAR_WIDTH;
	// The report's first part is the file's name, which may be long.
	report_text(r, file);
	std::snprintf(line, sizeof line, ": map of %" PRIu64 " block%s over 0x%08" PRIX64 "..0x%08"
	    PRIX64 ", %" PRIu64 " byte%s placed\n", runs, runs == 1 ? "" : "s", s.low, s.end - 1, bytes,
	    bytes == 1 ? "" : "s");
	report_text(r, line);
	std::uint64_t folded = 0;
	for (std::uint64_t a = s.low; a < s.end;) {
		std::uint64_t run_end = bits_next_clear(placed, a, s.end);
		int n = std::snprintf(line, sizeof line, "  0x%08" PRIX64 "..0x%08" PRIX64 " %10" PRIu64
		    " ", a, run_end - 1, run_end - a);
		const std::uint64_t from = a - s.low - folded, to = run_end - 1 - s.low - folded;
		n = map_bar(line, n, s.width, from * s.width / s.span, to * s.width / s.span);
		line[n++] = '\n';
		line[n] = '\0';
		report_text(r, line);
		const std::uint64_t next = bits_next(placed, run_end, s.end);
		if (next < s.end && map_folds(next - run_end, s.fold)) {
			char size[32];
			map_size(size, sizeof size, next - run_end);
			std::snprintf(line, sizeof line, "  0x%08" PRIX64 "..0x%08" PRIX64 " gap of %s\n",
			    run_end, next - 1, size);
			report_text(r, line);
			folded += next - run_end;
		}
		a = next;
	}
	for (std::size_t i = 0; i < ask.region_count; i++)
		report_region_row(r, placed, ask.regions[i]);
	return true;
}
