// The record parser: one byte in, its effect out, no line ever held.
#include <cstdio>

#include "flrload.h"

static bool
is_line_end(unsigned char byte)
{
	return byte == LINE_FEED || byte == CARRIAGE_RETURN;
}

static bool
is_data_char(unsigned char byte)
{
	return byte >= DATA_CHAR_MIN && byte <= DATA_CHAR_MAX;
}

// A broken record: the message, then the rest of its line is echoed.
// The offending byte is consumed, so a lone line end here makes the
// next line the rest of this one.
static void
record_error(parser_context &ctx, const char *message)
{
	std::fputs(message, stdout);
	ctx.state = LINE_REST;
}

// A complete group of four characters yields the bytes the record still owes.
static void
place_group(parser_context &ctx)
{
	for (unsigned i = 0; i < GROUP_BYTES && ctx.remaining != 0; i++) {
		std::uint8_t b = ctx.acc & 0xFF;
		ctx.data_sum += b;
		write_image_byte(b, ctx.addr);
		ctx.acc >>= 8;
		ctx.addr++;
		ctx.remaining--;
	}
	ctx.group_pos = 0;
}

parse_result
parse_byte(parser_context &ctx, unsigned char byte)
{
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
				std::putchar('\n');
			ctx.mute = false;
			ctx.state = IDLE;
		} else if (!ctx.mute)
			std::putchar(byte);
		break;
	case RECORD_TYPE:	/* '[' */
		if (byte == TYPE_ADDR)
			ctx.state = ADDR_FIRST;
		else if (byte == TYPE_CHECK)
			ctx.state = SUM_FIRST;
		else if (byte == TYPE_DATA)
			ctx.state = DATA_LENGTH;
		else
			record_error(ctx, "?bad type");
		break;
	case DATA_LENGTH:	/* "[D" */
		if (byte >= DATA_CHAR_MIN && byte <= LENGTH_CHAR_MAX) {
			ctx.group_pos = 0;
			ctx.remaining = byte & DATA_CHAR_BITS;
			ctx.acc = 0;
			ctx.state = DATA_CHARS;
		} else
			record_error(ctx, "?bad length");
		break;
	case DATA_CHARS:	/* "[D", the length, maybe data characters */
		if (!is_data_char(byte)) {
			record_error(ctx, "?bad data");
			break;
		}
		if (ctx.group_pos == 0)
			ctx.acc = 0;
		ctx.acc |= std::uint32_t(byte & DATA_CHAR_BITS) << (6 * ctx.group_pos);
		if (++ctx.group_pos == GROUP_CHARS)
			place_group(ctx);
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
		if ((digit = hex_value(byte)) < 0) {
			record_error(ctx, "?bad addr");
			break;
		}
		ctx.addr = ctx.addr * 16 + unsigned(digit);
		if (++ctx.digit_count == ADDR_DIGITS_COUNT) {
			std::printf("Base: 0x%08x\n", unsigned(ctx.addr));
			ctx.state = CSUM_HIGH;
		}
		break;
	case SUM_FIRST:		/* "[C" */
		ctx.digit_count = 0;
		ctx.check_val = 0;
		ctx.state = SUM_DIGITS;
		[[fallthrough]];
	case SUM_DIGITS:	/* "[C" and some check digits */
		if ((digit = hex_value(byte)) < 0) {
			record_error(ctx, "?bad csum");
			break;
		}
		ctx.check_val = ctx.check_val * 16 + unsigned(digit);
		if (++ctx.digit_count == CHECK_DIGITS_COUNT) {
			if (ctx.check_val != ctx.data_sum)
				std::fputs("? csum fail", stdout);
			ctx.mute = true;
			ctx.state = LINE_REST;
		}
		break;
	case CSUM_HIGH:		/* a whole address or data field */
		if ((digit = hex_value(byte)) < 0) {
			record_error(ctx, "?bad csum");
			break;
		}
		ctx.acc = unsigned(digit) * 16;
		ctx.state = CSUM_LOW;
		break;
	case CSUM_LOW:		/* the checksum's high digit */
		if ((digit = hex_value(byte)) < 0) {
			record_error(ctx, "?bad csum");
			break;
		}
		ctx.acc += unsigned(digit);
		if (ctx.acc != (ctx.rec_sum & 0xFF))
			record_error(ctx, "?csum fail");
		else
			ctx.state = RECORD_END;
		break;
	case RECORD_END:	/* a whole record with a good checksum */
		if (is_line_end(byte))
			ctx.state = IDLE;
		else
			record_error(ctx, "?too long");
		break;
	}
	return parse_result::GO_ON;
}
