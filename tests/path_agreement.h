// The reader's two paths held against each other: the same bytes, fed in
// the same pieces, through a reader with its whole-line decoder and one
// with the byte parser alone. What each reported (every handler call in
// order, the runs' boundaries included, each feed's status and the
// summary) is written down as text, so that the two compare as strings.
#pragma once

#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "flr.h"
#include "reader_paths.h"

namespace path_agreement {

inline void
put(std::string &log, const char *format, ...) __attribute__((format(printf, 2, 3)));

inline void
put(std::string &log, const char *format, ...)
{
	char line[512];
	va_list args;
	va_start(args, format);
	std::vsnprintf(line, sizeof line, format, args);
	va_end(args);
	log += line;
}

// The log, and the handler call that stops the reading (0: none does).
struct log_of {
	std::string text;
	int calls = 0;
	int stop_after = 0;

	int next_call() { return ++calls == stop_after; }
};

inline int
on_bytes(void *user, std::uint32_t address, const unsigned char *bytes, std::size_t n)
{
	log_of &log = *static_cast<log_of *>(user);
	put(log.text, "bytes %08" PRIX32 " %zu:", address, n);
	for (std::size_t i = 0; i < n; i++)
		put(log.text, "%02X", bytes[i]);
	log.text += '\n';
	return log.next_call();
}

inline int
on_diagnostic(void *user, const flr_diagnostic *d)
{
	log_of &log = *static_cast<log_of *>(user);
	put(log.text, "%d/%d %" PRIu64 ":%" PRIu64 " %s\n", int(d->kind), int(d->code), d->line,
	    d->column, d->message);
	return log.next_call();
}

inline int
on_block(void *user, const flr_block *b)
{
	log_of &log = *static_cast<log_of *>(user);
	put(log.text, "block %" PRIu64 " %08" PRIX32 " %" PRIu64 " %08" PRIX32 " %" PRIu64 "/%" PRIu64
	    "\n", b->line, b->address, b->length, b->data_sum, b->checks_passed, b->checks_failed);
	return log.next_call();
}

// Everything one reading reported, fed in the pieces given (their sizes
// taken in turn, the last one again for the rest; none: all at once),
// with the handler call stop_after (0: none) asking to stop.
inline std::string
reading(const unsigned char *bytes, std::size_t n, const std::vector<std::size_t> &pieces,
    bool fast, int stop_after = 0)
{
	log_of log;
	log.stop_after = stop_after;
	flr_handlers h = FLR_HANDLERS_INIT;
	h.user = &log;
	h.bytes = on_bytes;
	h.diagnostic = on_diagnostic;
	h.block = on_block;
	flr_reader *r = flr_reader_new(&h);
	if (r == nullptr)
		return "no reader";
	reader_use_fast_path(r, fast);
	for (std::size_t at = 0, k = 0; at < n; k++) {
		std::size_t piece = pieces.empty() ? n : pieces[k < pieces.size() ? k : pieces.size() - 1];
		piece = piece == 0 ? 1 : piece < n - at ? piece : n - at;
		put(log.text, "feed %zu: %d\n", piece,
		    int(flr_reader_feed(r, bytes + at, piece, nullptr)));
		at += piece;
	}
	flr_summary s = FLR_SUMMARY_INIT;
	put(log.text, "finish %d: %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
	    int(flr_reader_finish(r, &s, nullptr)), s.errors, s.notes, s.image_length,
	    s.end_mark_line, s.comment_lines, s.records);
	flr_reader_free(r);
	return log.text;
}

} // namespace path_agreement
