// The line-oriented inputs, Intel HEX and S-records: lines read through a
// fixed buffer, and the hex digit pairs they are made of.
#pragma once

#include <cstddef>
#include <cstdint>

// Why a text input stopped: a fault of the input at its place (line 0:
// the input as a whole), or a failed call (operation, and reason, the
// strerror of the moment). The reader hands it to whoever keeps failures.
struct text_failure {
	const char *operation = nullptr;	// null: a fault of the input
	std::uint64_t line = 0, column = 0;
	char message[256] = "";		// the fault's words, or the call's reason
	char file[64] = "";		// the call's file, when it is no input's name
	int sys_errno = 0;		// the call's errno
};

struct text_input {
	int fd;
	const char *name;
	int spool_fd;			// every byte read is copied here too, or -1
	std::uint64_t line = 0;		// of the line last returned, from 1
	unsigned char buf[1 << 16];
	std::size_t start = 0, end = 0;
	bool at_end = false;
	bool failed = false;		// see failure
	text_failure failure;
	std::uint64_t dos_end_line = 0;	// of the DOS end-of-file byte (0x1A) that ended the text
};

inline constexpr unsigned char DOS_END_OF_FILE = 0x1A;

inline constexpr std::size_t MAX_RECORD_BYTES_IN = 300;	// a count byte's 255 and more

// Starts reading fd, named name in messages. A pipe that must be read
// again is copied to spool_fd as it is read (-1: not copied).
void start_text(text_input &in, int fd, const char *name, int spool_fd);

// The next line, without its line end (LF or CR LF). False at the end of
// the input, and after a line that does not fit the buffer or a failed
// read (failed is then set, the failure kept in the packer). A DOS
// end-of-file byte at a line's end is the end of the text, given without
// it: what follows may be line ends only, or failed is set.
bool next_line(text_input &in, const unsigned char *&text, std::size_t &len);

// A record's bytes from the hex digit pairs after its first prefix
// characters, which must be as many as its first byte, the count, says
// plus extra; sum gets their sum. The number of bytes, or -1 with failed
// and failure set.
long record_bytes(text_input &in, const unsigned char *text, std::size_t len,
    std::size_t prefix, unsigned extra, unsigned char (&bytes)[MAX_RECORD_BYTES_IN],
    unsigned &sum);

// The byte of the hex digit pair at text, or -1 where it is not two hex
// digits.
int pair_value(const unsigned char *text);

// The bytes of the first of pairs_given hex digit pairs at text that are
// all two digits, into bytes, their sum added to total. Their number.
std::size_t hex_pairs(const unsigned char *text, std::size_t pairs_given, unsigned char *bytes,
    unsigned &total);

// The next line, as next_line gives it. Where it starts with lead and
// is a well-formed record, its prefix characters then as many hex digit
// pairs as its count byte asks plus extra, n gets its bytes' number and
// sum their sum, as record_bytes gives them; else n is 0.
inline bool
next_record(text_input &in, unsigned char lead, std::size_t prefix, unsigned extra,
    const unsigned char *&text, std::size_t &len, unsigned char (&bytes)[MAX_RECORD_BYTES_IN],
    long &n, unsigned &sum)
{
	// The count tells where a well-formed record's line ends, so such a
	// line needs no search for its end: it is taken at once where it is
	// in the buffer whole, its line end right after its last pair.
	const unsigned char *t = in.buf + in.start;
	const std::size_t held = in.end - in.start;
	n = 0;
	// What the pairs do not cover, the characters between the lead and
	// the count, must not end the line before them.
	bool open = in.dos_end_line == 0 && held > prefix + 2 && t[0] == lead;
	for (std::size_t i = 1; i < prefix && open; i++)
		open = t[i] != '\n';
	if (open) {
		const int count = pair_value(t + prefix);
		const std::size_t pairs_given = std::size_t(count) + extra;
		const std::size_t stop = prefix + 2 * pairs_given;
		std::size_t line_end = 0;
		if (count >= 0 && stop < held)
			line_end = t[stop] == '\n' ? 1 : t[stop] == '\r' && stop + 1 < held &&
			    t[stop + 1] == '\n' ? 2 : 0;
		unsigned total = 0;
		if (line_end != 0 && hex_pairs(t + prefix, pairs_given, bytes, total) == pairs_given) {
			text = t;
			len = stop;
			in.start += stop + line_end;
			in.line++;
			n = long(pairs_given);
			sum = total;
			return true;
		}
	}
	return next_line(in, text, len);
}

// Whether a line holds nothing but spaces and tabs.
bool is_blank(const unsigned char *text, std::size_t len);

// After the record that ends the file, on line end_line: any line that is
// not blank is refused. True when none is there.
bool nothing_after_end(text_input &in, std::uint64_t end_line, const char *end_record);
