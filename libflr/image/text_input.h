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
	bool line_ended = true;		// the line last returned had its line end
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

// Where the next line starts with lead and is a well-formed record, its
// prefix characters then as many hex digit pairs as its count byte asks
// plus extra, and lies whole in the buffer: its bytes and their sum, the
// line taken; the number of pairs. Else 0, and nothing taken.
std::size_t take_whole_record(text_input &in, unsigned char lead, std::size_t prefix,
    unsigned extra, unsigned char (&bytes)[MAX_RECORD_BYTES_IN], unsigned &sum);

// The next line, as next_line gives it. Where it is a well-formed record
// (take_whole_record), n gets its bytes' number and sum their sum, as
// record_bytes gives them; else n is 0.
inline bool
next_line_taking_record(text_input &in, unsigned char lead, std::size_t prefix, unsigned extra,
    const unsigned char *&text, std::size_t &len, unsigned char (&bytes)[MAX_RECORD_BYTES_IN],
    long &n, unsigned &sum)
{
	const std::size_t at = in.start;
	if (std::size_t pairs = take_whole_record(in, lead, prefix, extra, bytes, sum)) {
		text = in.buf + at;
		len = prefix + 2 * pairs;
		n = long(pairs);
		return true;
	}
	n = 0;
	return next_line(in, text, len);
}

// Whether a line holds nothing but spaces and tabs.
bool is_blank(const unsigned char *text, std::size_t len);

// How a format's records are written: the lead character, then a digit
// where the format has one (the S-records' type), the characters before
// the first hex pair (those among them), and the pairs after the count
// byte that its count leaves out. A line that does not begin so is no
// record: its reader says what is wrong.
struct record_syntax {
	unsigned char lead;
	bool digit_after_lead;
	std::size_t prefix;
	unsigned extra;
};

inline bool
begins_record(const record_syntax &syntax, const unsigned char *text, std::size_t len)
{
	return text[0] == syntax.lead && (!syntax.digit_after_lead ||
	    (len >= 2 && text[1] >= '0' && text[1] <= '9'));
}

// A line as next_record gives it: its text without its line end and,
// for a record, its n bytes from the count byte on, and their sum.
struct text_record {
	const unsigned char *text = nullptr;
	std::size_t len = 0;
	long n = 0;
	unsigned sum = 0;
	unsigned char bytes[MAX_RECORD_BYTES_IN];
};

enum class line_read {
	RECORD,		// its bytes decoded
	BLANK,		// spaces and tabs at most
	NOT_A_RECORD,	// not begun as the syntax says
	END,		// the end of the input, or failed set
};

// The next line, a record's bytes decoded however it was read: at once
// where it lies whole in the buffer, else by record_bytes, whose fault
// ends the input.
inline line_read
next_record(text_input &in, const record_syntax &syntax, text_record &r)
{
	if (!next_line_taking_record(in, syntax.lead, syntax.prefix, syntax.extra, r.text, r.len,
	    r.bytes, r.n, r.sum))
		return line_read::END;
	if (r.n == 0 && is_blank(r.text, r.len))
		return line_read::BLANK;
	if (!begins_record(syntax, r.text, r.len))
		return line_read::NOT_A_RECORD;
	if (r.n == 0 && (r.n = record_bytes(in, r.text, r.len, syntax.prefix, syntax.extra, r.bytes,
	    r.sum)) < 0)
		return line_read::END;
	return line_read::RECORD;
}

// After the record that ends the file, on line end_line: any line that is
// not blank is refused. True when none is there.
bool nothing_after_end(text_input &in, std::uint64_t end_line, const char *end_record);
