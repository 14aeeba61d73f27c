// The record parser's body, over where its effects go: flrload's parse_byte
// prints on the console and places bytes through write_image_byte; a
// reader that reports in its own words gathers the bytes and prints
// nothing. Both judge every byte by this one switch.
#pragma once

#include <cstdint>

#include "flrload.h"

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
		ctx.acc |= std::uint32_t(byte & DATA_CHAR_BITS) << (6 * ctx.group_pos);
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
