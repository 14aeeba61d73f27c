// The two readings of an Intel HEX or S-record text held against each
// other: next_line_taking_record, which takes a well-formed record's line at once,
// against next_line with record_bytes on every line, as the readers did
// before there was a whole-record path. Both must give the same lines,
// line numbers and failures; a record the whole-record path takes must be
// one record_bytes takes, with the same bytes and sum, and those bytes must
// be the ones the hex digits spell, read here a digit at a time. A record
// that lies whole in the buffer is taken at once.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "support/files.h"
#include "text_input.h"

namespace line_agreement {

struct record_kind {
	unsigned char lead;	// ':' or 'S'
	std::size_t prefix;	// characters before the count pair
	unsigned extra;		// pairs besides the data that the count leaves out
};

inline constexpr record_kind IHEX = {':', 1, 5}, SREC = {'S', 2, 1};

inline int
digit_of(unsigned char c)
{
	const char *digits = "0123456789abcdef";
	const char *at = c != 0 ? std::strchr(digits, c >= 'A' && c <= 'F' ? c + 32 : c) : nullptr;
	return at != nullptr ? int(at - digits) : -1;
}

// The bytes the line's pairs spell after prefix, or "?" where a character
// is no hex digit.
inline std::string
spelled(const unsigned char *text, std::size_t len, std::size_t prefix, unsigned &sum)
{
	std::string bytes;
	sum = 0;
	for (std::size_t i = prefix; i + 1 < len; i += 2) {
		const int high = digit_of(text[i]), low = digit_of(text[i + 1]);
		if (high < 0 || low < 0)
			return "?";
		bytes += char(high << 4 | low);
		sum += unsigned(high << 4 | low);
	}
	return bytes;
}

inline std::string
failure_of(const text_input &in)
{
	char text[400];
	std::snprintf(text, sizeof text, "%d %s %" PRIu64 ":%" PRIu64 " %s", int(in.failed),
	    in.failure.operation != nullptr ? in.failure.operation : "-", in.failure.line,
	    in.failure.column, in.failure.message);
	return text;
}

// The first difference between the two readings, or "" where they agree.
// taken counts the records the whole-record path took.
inline std::string
disagreement(const std::string &bytes, record_kind kind, std::uint64_t *taken = nullptr)
{
	// Default-initialised: the buffers are written before they are read,
	// and zeroing three of 64 KiB for each text was most of a fuzz run.
	std::unique_ptr<text_input> fast(new text_input), slow(new text_input),
	    judge(new text_input);
	const int fd_fast = file_of(bytes), fd_slow = file_of(bytes);
	std::string why;
	if (fd_fast == -1 || fd_slow == -1)
		why = "no scratch file";
	start_text(*fast, fd_fast, "in", -1);
	start_text(*slow, fd_slow, "in", -1);
	char at[64];
	while (why.empty()) {
		std::snprintf(at, sizeof at, "line %" PRIu64 ": ", slow->line + 1);
		// Whether the next line lies whole in the buffer with nothing
		// but its line end after its last pair: then it must be taken
		// at once when it is a well-formed record.
		const unsigned char *held = fast->buf + fast->start;
		const void *lf = std::memchr(held, '\n', fast->end - fast->start);
		const std::size_t raw = lf != nullptr ?
		    std::size_t(static_cast<const unsigned char *>(lf) - held) : 0;
		const bool dos_seen = fast->dos_end_line != 0;

		const unsigned char *t1 = nullptr, *t2 = nullptr;
		std::size_t l1 = 0, l2 = 0;
		unsigned char b1[MAX_RECORD_BYTES_IN], b2[MAX_RECORD_BYTES_IN];
		long n1 = -7;
		unsigned s1 = 0, s2 = 0;
		const bool r1 = next_line_taking_record(*fast, kind.lead, kind.prefix, kind.extra, t1, l1, b1,
		    n1, s1);
		const bool r2 = next_line(*slow, t2, l2);
		if (r1 != r2) {
			why = at + std::string("one reading ends, the other goes on");
			break;
		}
		if (failure_of(*fast) != failure_of(*slow)) {
			why = at + failure_of(*fast) + " against " + failure_of(*slow);
			break;
		}
		if (!r1)
			break;
		if (fast->line != slow->line || l1 != l2 || (l1 != 0 && std::memcmp(t1, t2, l1) != 0)) {
			why = at + std::string("the lines differ");
			break;
		}
		if (fast->dos_end_line != slow->dos_end_line) {
			why = at + std::string("the DOS end-of-file byte is seen differently");
			break;
		}
		// record_bytes on a scratch input, so that its faults leave the
		// reading itself as it was.
		start_text(*judge, -1, "in", -1);
		judge->line = slow->line;
		long n2 = -1;
		if (l2 > 0 && t2[0] == kind.lead)
			n2 = record_bytes(*judge, t2, l2, kind.prefix, kind.extra, b2, s2);
		unsigned spelled_sum;
		const std::string spell = spelled(t2, l2, kind.prefix, spelled_sum);
		if (n2 > 0 && (std::string(b2, b2 + n2) != spell || s2 != spelled_sum)) {
			why = at + std::string("record_bytes gives other bytes than the digits spell");
			break;
		}
		if (n1 != 0) {
			if (n1 != n2 || s1 != s2 || std::memcmp(b1, b2, std::size_t(n1)) != 0) {
				why = at + std::string("taken at once, but not as record_bytes takes it");
				break;
			}
			if (taken != nullptr)
				++*taken;
		} else if (n2 > 0 && !dos_seen && lf != nullptr &&
		    (raw == l2 || (raw == l2 + 1 && held[l2] == '\r'))) {
			why = at + std::string("a well-formed record whole in the buffer, not taken at once");
			break;
		}
	}
	if (fd_fast != -1)
		close(fd_fast);
	if (fd_slow != -1)
		close(fd_slow);
	return why;
}

}  // namespace line_agreement
