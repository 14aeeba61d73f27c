// flrpack --map: where the packed image lives and which input gave each
// block, on standard error (the records may be on standard output): a
// line a block, with a bar to scale as flrcheck --map draws it, a long gap
// folded into a line of its own, and the input's name, or the release
// steps for the bytes they made.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "flrpack.h"
#include "map_text.h"

void
note_placed(void *user, std::uint64_t address, std::uint64_t length, const char *input)
{
	packed_map &m = *static_cast<packed_map *>(user);
	const std::string name = input != nullptr ? input : "";
	// In order, from one input, the bytes run on: one block.
	if (!m.blocks.empty()) {
		packed_block &last = m.blocks.back();
		if (last.high == address && last.input == name) {
			last.high += length;
			return;
		}
	}
	m.blocks.push_back({address, address + length, name});
}

void
print_map(const packed_map &m)
{
	std::vector<packed_block> blocks = m.blocks;
	std::stable_sort(blocks.begin(), blocks.end(),
	    [](const packed_block &a, const packed_block &b) { return a.low < b.low; });
	// Blocks of one input that touch once sorted are one.
	std::vector<packed_block> joined;
	for (const packed_block &b : blocks) {
		if (!joined.empty() && joined.back().input == b.input && joined.back().high >= b.low) {
			joined.back().high = std::max(joined.back().high, b.high);
			continue;
		}
		joined.push_back(b);
	}
	if (joined.empty()) {
		std::fprintf(stderr, "%s: map: no bytes placed\n", TOOL);
		return;
	}
	std::uint64_t bytes = 0, low = joined.front().low, high = 0;
	for (const packed_block &b : joined) {
		bytes += b.high - b.low;
		high = std::max(high, b.high);
	}
	// The bars' span: every address from the lowest to the highest, less
	// the gaps folded.
	std::uint64_t span = high - low, reach = low;
	for (const packed_block &b : joined) {
		if (b.low > reach && map_folds(b.low - reach, bytes))
			span -= b.low - reach;
		reach = std::max(reach, b.high);
	}
	const std::uint64_t width = span < MAP_BAR_WIDTH ? span : MAP_BAR_WIDTH;
	std::fprintf(stderr, "%s: map of %zu block%s over 0x%08" PRIX64 "..0x%08" PRIX64 ", %" PRIu64
	    " byte%s placed\n", TOOL, joined.size(), joined.size() == 1 ? "" : "s", low, high - 1,
	    bytes, bytes == 1 ? "" : "s");
	std::uint64_t folded = 0;
	reach = low;
	for (const packed_block &b : joined) {
		if (b.low > reach && map_folds(b.low - reach, bytes)) {
			char size[32];
			map_size(size, sizeof size, b.low - reach);
			std::fprintf(stderr, "  0x%08" PRIX64 "..0x%08" PRIX64 " gap of %s\n", reach, b.low - 1,
			    size);
			folded += b.low - reach;
		}
		char line[128 + MAP_BAR_WIDTH];
		int n = std::snprintf(line, sizeof line, "  0x%08" PRIX64 "..0x%08" PRIX64 " %10" PRIu64
		    " ", b.low, b.high - 1, b.high - b.low);
		const std::uint64_t from = b.low - low - folded, to = b.high - 1 - low - folded;
		n = map_bar(line, n, width, from * width / span, to * width / span);
		line[n] = '\0';
		std::fprintf(stderr, "%s %s\n", line, b.input.empty() ? "(the release steps)" :
		    b.input.c_str());
		reach = std::max(reach, b.high);
	}
}
