// The reader's two paths held against each other: the same bytes, fed in
// the same pieces, through a reader with its whole-line decoder and one
// with the byte parser alone. What each reported (every handler call in
// order, the runs' boundaries included, each feed's status and the
// summary) is written down as text, so that the two compare as strings.
#pragma once

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "flr.h"
#include "reader_paths.h"
#include "support/reports.h"

namespace path_agreement {

// Everything one reading reported, fed in the pieces given (their sizes
// taken in turn, the last one again for the rest; none: all at once),
// with the handler call stop_after (0: none) asking to stop.
inline std::string
reading(const unsigned char *bytes, std::size_t n, const std::vector<std::size_t> &pieces,
    bool fast, int stop_after = 0)
{
	reports log = {};
	log.stop_after = stop_after;
	log.calls_apart = 1;
	flr_handlers h = logging_handlers(&log);
	flr_reader *r = flr_reader_new(&h);
	if (r == nullptr)
		return "no reader";
	reader_use_fast_path(r, fast);
	for (std::size_t at = 0, k = 0; at < n; k++) {
		std::size_t piece = pieces.empty() ? n : pieces[k < pieces.size() ? k : pieces.size() - 1];
		piece = piece == 0 ? 1 : piece < n - at ? piece : n - at;
		log_text(&log, "feed %zu: %d\n", piece,
		    int(flr_reader_feed(r, bytes + at, piece, nullptr)));
		at += piece;
	}
	flr_summary s = FLR_SUMMARY_INIT;
	log_text(&log, "finish %d: ", int(flr_reader_finish(r, &s, nullptr)));
	log_summary(&log, &s);
	flr_reader_free(r);
	std::string text(log.text, log.len);
	reports_free(&log);
	return text;
}

} // namespace path_agreement
