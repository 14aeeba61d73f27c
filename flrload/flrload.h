// What flrload's units share: the record format, the parser context, and
// the routines that pass bytes between the units. The companion tools use
// the format and the parser from here too, so that every tool reads a
// record file as flrload does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The record format.
inline constexpr unsigned char COMMENT_START = ';';
inline constexpr unsigned char RECORD_START = '[';
inline constexpr unsigned char END_MARK = 'X';
inline constexpr unsigned char TYPE_ADDR = 'A';
inline constexpr unsigned char TYPE_CHECK = 'C';
inline constexpr unsigned char TYPE_DATA = 'D';
inline constexpr unsigned char LINE_FEED = '\n';
inline constexpr unsigned char CARRIAGE_RETURN = '\r';

// Data and length characters: top bit set, the bit below it clear, six
// bits of payload.
inline constexpr unsigned char DATA_CHAR_MIN = 0x80;
inline constexpr unsigned char DATA_CHAR_MAX = 0xBF;
inline constexpr unsigned char DATA_CHAR_BITS = 0x3F;
inline constexpr unsigned MAX_DATA_BYTES = 48;
inline constexpr unsigned char LENGTH_CHAR_MAX = DATA_CHAR_MIN + MAX_DATA_BYTES;
inline constexpr unsigned GROUP_CHARS = 4;
inline constexpr unsigned GROUP_BYTES = 3;

inline constexpr unsigned ADDR_DIGITS_COUNT = 6;
inline constexpr unsigned CHECK_DIGITS_COUNT = 8;

inline constexpr unsigned ADDR_MAX = 0xFFFFFF;
// The longest record, a data record of 48 bytes with its line end.
inline constexpr std::size_t MAX_RECORD_BYTES = 2 + 1 + 64 + 2 + 1;

// Digit value 0..15 of a hex digit, upper or lower case; -1 for any other byte.
int hex_value(unsigned char c);

// Well-formed records, written into out (room for MAX_RECORD_BYTES) with
// upper-case digits and an LF line end; each returns the record's length.
std::size_t encode_addr_record(std::uint32_t addr, unsigned char *out);
std::size_t encode_data_record(const unsigned char *bytes, std::size_t n, unsigned char *out);
std::size_t encode_check_record(std::uint32_t data_sum, unsigned char *out);

// The parser's states, named by what each one waits for.
enum parser_state : std::uint16_t {
	IDLE,		// the next element: ';', '[' or 'X'
	LINE_REST,	// the end of the current line, echoing unless muted
	RECORD_TYPE,	// the type letter after '['
	DATA_LENGTH,	// a data record's length character
	DATA_CHARS,	// a data record's data characters
	ADDR_FIRST,	// an address record's first digit
	ADDR_DIGITS,	// further address digits
	SUM_FIRST,	// a check record's first digit
	SUM_DIGITS,	// further check-record digits
	CSUM_HIGH,	// the high digit of the record checksum
	CSUM_LOW,	// the low digit of the record checksum
	RECORD_END,	// the line end closing an address or data record
};

// Everything the parser remembers between bytes; the caller owns it.
// Zero-initialised it is the start state: IDLE, not muted, and address
// and data sum 0 for data that comes before any address record.
struct parser_context {
	parser_state state = IDLE;
	bool mute = false;		// swallowing the rest of a check record's line
	std::uint32_t rec_sum = 0;	// sum of the record's bytes since '['
	std::uint32_t addr = 0;		// load address of the next data byte
	std::uint32_t data_sum = 0;	// data bytes placed since the address record
	std::uint32_t check_val = 0;	// the check record's value so far
	std::uint32_t acc = 0;		// data group bits, then the received checksum
	std::uint16_t group_pos = 0;	// data characters in the current group, 0..3
	std::uint16_t remaining = 0;	// data bytes the data record still owes
	std::uint16_t digit_count = 0;	// address or check digits read so far
};

// What one byte did, beyond the effects the parser sees to itself. The
// loader needs only END_MARK_MET; a checker learns every verdict here.
enum class parse_result : std::uint8_t {
	GO_ON,		// nothing to act on
	END_MARK_MET,	// 'X' between elements: the content ends here
	CHECK_MATCHED,	// a check record's last digit, equal to the data sum
	// Record errors, each printed as its console message.
	CHECK_FAILED,	// "? csum fail"
	BAD_TYPE,	// "?bad type"
	BAD_LENGTH,	// "?bad length"
	BAD_DATA,	// "?bad data"
	BAD_ADDR,	// "?bad addr"
	BAD_CSUM,	// "?bad csum"
	CSUM_FAIL,	// "?csum fail"
	TOO_LONG,	// "?too long"
};

inline bool
is_record_error(parse_result r)
{
	return r >= parse_result::CHECK_FAILED;
}

// Consumes one input byte: prints what it has to on console, places data
// bytes through write_image_byte, and says what the byte did.
parse_result parse_byte(parser_context &ctx, unsigned char byte);

// Where the parser prints: standard output, unless a tool that reports
// in its own words points it elsewhere before the first byte.
extern std::FILE *console;

// The image file, "out.bin".
extern int out_fd;

// Places one data byte at its load address in out.bin; a failed seek or
// write ends the process with status 1. The parser calls it for every data
// byte; a tool that links the parser without the loader defines its own.
void write_image_byte(std::uint8_t byte, std::uint32_t addr);

// The process entry: checks the command line, loads the file, and exits.
[[noreturn]] void run_loader(int argc, char **argv);
