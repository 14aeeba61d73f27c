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

// The digits every writer of records uses, upper case; and the value
// 0..15 of a hex digit read, upper or lower case, -1 for any other byte,
// which tables built when the program is compiled use too.
inline constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr int
hex_value(unsigned char c)
{
	return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 :
	    c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A data record's group: three bytes, the first lowest, as a 24-bit
// value, written as four characters, character k carrying bits 6k..6k+5
// of it above DATA_CHAR_MIN. This is the group's one definition: the
// parser shifts a character at a time in with field_of_char, and the
// writer and the reader's whole-line path work a group per 32-bit lane
// of a word, one or two at a time, with the four below.
inline constexpr unsigned FIELD_BITS = 6;

constexpr std::uint32_t
field_of_char(unsigned char c, unsigned k)
{
	return std::uint32_t(c & DATA_CHAR_BITS) << (FIELD_BITS * k);
}

// Each lane's value (its low 24 bits) into its four fields, one to a byte
// of the lane, each below 0x40: add DATA_CHAR_MIN to each for the
// characters.
constexpr std::uint64_t
spread_fields(std::uint64_t lanes)
{
	return (lanes & 0x0000003F0000003Full) | ((lanes << 2) & 0x00003F0000003F00ull) |
	    ((lanes << 4) & 0x003F0000003F0000ull) | ((lanes << 6) & 0x3F0000003F000000ull);
}

// Each lane's four characters (only their low six bits count) into the
// lane's value.
constexpr std::uint64_t
gather_fields(std::uint64_t chars)
{
	const std::uint64_t t = chars & 0x3F3F3F3F3F3F3F3Full;
	const std::uint64_t pairs = (t & 0x003F003F003F003Full) | ((t >> 2) & 0x0FC00FC00FC00FC0ull);
	return (pairs & 0x00000FFF00000FFFull) | ((pairs >> 4) & 0x00FFF00000FFF000ull);
}

// Six bytes as a 48-bit value, first lowest, into two lanes; and back.
constexpr std::uint64_t
lanes_of_bytes(std::uint64_t six)
{
	return (six & 0xFFFFFFull) | ((six & 0xFFFFFF000000ull) << 8);
}

constexpr std::uint64_t
bytes_of_lanes(std::uint64_t lanes)
{
	return (lanes & 0xFFFFFFull) | ((lanes >> 8) & 0xFFFFFF000000ull);
}

// The four agree with one another and with the character-wise rule.
static_assert(gather_fields(spread_fields(0x00ABCDEF00123456ull)) == 0x00ABCDEF00123456ull);
static_assert(bytes_of_lanes(lanes_of_bytes(0xA1B2C3D4E5F6ull)) == 0xA1B2C3D4E5F6ull);
static_assert(field_of_char(DATA_CHAR_MIN | (spread_fields(0x123456) >> 8 & 0xFF), 1) ==
    (0x123456 & (0x3Fu << FIELD_BITS)));
static_assert(field_of_char(DATA_CHAR_MIN | (spread_fields(0xFEDCBA) >> 24 & 0xFF), 3) ==
    (0xFEDCBA & (0x3Fu << 3 * FIELD_BITS)));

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

// The parser's body, over where its effects go: flrload's parse_byte
// prints on the console and places bytes through write_image_byte; a
// reader that reports in its own words gathers the bytes and prints
// nothing. Both judge every byte by this one switch, parse_byte_into.
namespace record_parser {

// The console message of each record error, in parse_result's order.
inline const char *
message_of(parse_result error)
{
	static const char *const messages[] = {
		"? csum fail", "?bad type", "?bad length", "?bad data", "?bad addr", "?bad csum",
		"?csum fail", "?too long",
	};
	return messages[int(error) - int(parse_result::CHECK_FAILED)];
}

inline bool
is_line_end(unsigned char byte)
{
	return byte == LINE_FEED || byte == CARRIAGE_RETURN;
}

inline bool
is_data_char(unsigned char byte)
{
	return byte >= DATA_CHAR_MIN && byte <= DATA_CHAR_MAX;
}

// A broken record: the message, then the rest of its line is echoed.
// The offending byte is consumed, so a lone line end here makes the
// next line the rest of this one.
template <typename Effects>
inline parse_result
record_error(parser_context &ctx, parse_result error, Effects &fx)
{
	fx.say(message_of(error));
	ctx.state = LINE_REST;
	return error;
}

// A complete group of four characters yields the bytes the record still owes.
template <typename Effects>
inline void
place_group(parser_context &ctx, Effects &fx)
{
	for (unsigned i = 0; i < GROUP_BYTES && ctx.remaining != 0; i++) {
		std::uint8_t b = ctx.acc & 0xFF;
		ctx.data_sum += b;
		fx.place(b, ctx.addr);
		ctx.acc >>= 8;
		ctx.addr++;
		ctx.remaining--;
	}
	ctx.group_pos = 0;
}

} // namespace record_parser

// One byte through the parser. Effects has place(byte, addr) for each data
// byte, say(text) for a record error's message, echo(byte) for a byte of
// an echoed line (a line end as '\n'), and base(addr) for an address
// record's "Base:" line.
//
// Always inlined: a reader's loop keeps the context in registers only if
// the body is in the loop, and the compiler's own choice varies with -O
// levels and flags.
template <typename Effects>
[[gnu::always_inline]] inline parse_result
parse_byte_into(parser_context &ctx, unsigned char byte, Effects &fx)
{
	using namespace record_parser;
	int digit;

	// The checksum digits are the only record bytes left out of the sum.
	if (ctx.state != CSUM_HIGH && ctx.state != CSUM_LOW)
		ctx.rec_sum += byte;

	switch (ctx.state) {
	case IDLE:		/* between elements */
		if (byte == RECORD_START) {
			ctx.rec_sum = RECORD_START;
			ctx.state = RECORD_TYPE;
		} else if (byte == COMMENT_START)
			ctx.state = LINE_REST;
		else if (byte == END_MARK)
			return parse_result::END_MARK_MET;
		break;
	case LINE_REST:		/* ';', an error, or a check record's digits */
		if (is_line_end(byte)) {
			if (!ctx.mute)
				fx.echo('\n');
			ctx.mute = false;
			ctx.state = IDLE;
		} else if (!ctx.mute)
			fx.echo(byte);
		break;
	case RECORD_TYPE:	/* '[' */
		if (byte == TYPE_ADDR)
			ctx.state = ADDR_FIRST;
		else if (byte == TYPE_CHECK)
			ctx.state = SUM_FIRST;
		else if (byte == TYPE_DATA)
			ctx.state = DATA_LENGTH;
		else
			return record_error(ctx, parse_result::BAD_TYPE, fx);
		break;
	case DATA_LENGTH:	/* "[D" */
		if (byte < DATA_CHAR_MIN || byte > LENGTH_CHAR_MAX)
			return record_error(ctx, parse_result::BAD_LENGTH, fx);
		ctx.group_pos = 0;
		ctx.remaining = byte & DATA_CHAR_BITS;
		ctx.acc = 0;
		ctx.state = DATA_CHARS;
		break;
	case DATA_CHARS:	/* "[D", the length, maybe data characters */
		if (!is_data_char(byte))
			return record_error(ctx, parse_result::BAD_DATA, fx);
		if (ctx.group_pos == 0)
			ctx.acc = 0;
		ctx.acc |= field_of_char(byte, ctx.group_pos);
		if (++ctx.group_pos == GROUP_CHARS)
			place_group(ctx, fx);
		// Tested after every character: a record of length 0 owes
		// nothing and ends after its one data character.
		if (ctx.remaining == 0)
			ctx.state = CSUM_HIGH;
		break;
	case ADDR_FIRST:	/* "[A" */
		ctx.addr = 0;
		ctx.data_sum = 0;
		ctx.digit_count = 0;
		ctx.state = ADDR_DIGITS;
		[[fallthrough]];
	case ADDR_DIGITS:	/* "[A" and some address digits */
		if ((digit = hex_value(byte)) < 0)
			return record_error(ctx, parse_result::BAD_ADDR, fx);
		ctx.addr = ctx.addr * 16 + unsigned(digit);
		if (++ctx.digit_count == ADDR_DIGITS_COUNT) {
			fx.base(ctx.addr);
			ctx.state = CSUM_HIGH;
		}
		break;
	case SUM_FIRST:		/* "[C" */
		ctx.digit_count = 0;
		ctx.check_val = 0;
		ctx.state = SUM_DIGITS;
		[[fallthrough]];
	case SUM_DIGITS:	/* "[C" and some check digits */
		if ((digit = hex_value(byte)) < 0)
			return record_error(ctx, parse_result::BAD_CSUM, fx);
		ctx.check_val = ctx.check_val * 16 + unsigned(digit);
		if (++ctx.digit_count == CHECK_DIGITS_COUNT) {
			// The rest of the line goes unseen whatever the verdict.
			ctx.mute = true;
			ctx.state = LINE_REST;
			if (ctx.check_val != ctx.data_sum) {
				fx.say(message_of(parse_result::CHECK_FAILED));
				return parse_result::CHECK_FAILED;
			}
			return parse_result::CHECK_MATCHED;
		}
		break;
	case CSUM_HIGH:		/* a whole address or data field */
		if ((digit = hex_value(byte)) < 0)
			return record_error(ctx, parse_result::BAD_CSUM, fx);
		ctx.acc = unsigned(digit) * 16;
		ctx.state = CSUM_LOW;
		break;
	case CSUM_LOW:		/* the checksum's high digit */
		if ((digit = hex_value(byte)) < 0)
			return record_error(ctx, parse_result::BAD_CSUM, fx);
		ctx.acc += unsigned(digit);
		if (ctx.acc != (ctx.rec_sum & 0xFF))
			return record_error(ctx, parse_result::CSUM_FAIL, fx);
		ctx.state = RECORD_END;
		break;
	case RECORD_END:	/* a whole record with a good checksum */
		if (!is_line_end(byte))
			return record_error(ctx, parse_result::TOO_LONG, fx);
		ctx.state = IDLE;
		break;
	}
	return parse_result::GO_ON;
}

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
