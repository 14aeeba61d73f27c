// --map: where an image lives, for a person. Each run of placed bytes
// (blocks that touch or overlap make one) is a line with its range, its
// length and a bar whose marks stand where it lies in the range the whole
// image spans. ASCII only, so that it reads the same in a terminal and in
// a CI log.
#include <cinttypes>
#include <cstdio>

#include "address_bits.h"
#include "flrcheck.h"

// The bar's width in characters; an image spanning fewer addresses gets
// one character an address.
static constexpr std::uint64_t BAR_WIDTH = 64;

bool
report_map(const reports &r, memory_image &image, const char *file)
{
	char line[128 + BAR_WIDTH];
	if (!image_ready(image))
		return false;
	const address_bits &placed = image.work.placed;
	std::uint64_t end = image.end;
	std::uint64_t low = bits_next(placed, 0, end);
	if (low == end) {
		std::snprintf(line, sizeof line, "%s: map: no bytes placed\n", file);
		report_text(r, line);
		return true;
	}
	std::uint64_t runs = 0, bytes = 0;
	for (std::uint64_t a = low; a < end; a = bits_next(placed, a, end)) {
		std::uint64_t run_end = bits_next_clear(placed, a, end);
		runs++;
		bytes += run_end - a;
		a = run_end;
	}
	// The report's first part is the file's name, which may be long.
	report_text(r, file);
	std::snprintf(line, sizeof line, ": map of %" PRIu64 " block%s over 0x%08" PRIX64 "..0x%08"
	    PRIX64 ", %" PRIu64 " byte%s placed\n", runs, runs == 1 ? "" : "s", low, end - 1, bytes,
	    bytes == 1 ? "" : "s");
	report_text(r, line);

	std::uint64_t span = end - low;
	std::uint64_t width = span < BAR_WIDTH ? span : BAR_WIDTH;
	for (std::uint64_t a = low; a < end; a = bits_next(placed, a, end)) {
		std::uint64_t run_end = bits_next_clear(placed, a, end);
		int n = std::snprintf(line, sizeof line, "  0x%08" PRIX64 "..0x%08" PRIX64 " %10" PRIu64
		    " |", a, run_end - 1, run_end - a);
		std::uint64_t first = (a - low) * width / span, last = (run_end - 1 - low) * width / span;
		for (std::uint64_t i = 0; i < width; i++)
			line[n++] = i >= first && i <= last ? '#' : '.';
		line[n++] = '|';
		line[n++] = '\n';
		line[n] = '\0';
		report_text(r, line);
		a = run_end;
	}
	return true;
}
