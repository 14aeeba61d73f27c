// The reader: a record file's bytes, fed in any pieces, every byte through
// flrload's parser, and the place of every byte kept so that each verdict
// the parser gives is reported where it fell. The bytes placed are
// gathered into runs for the caller. The entry points are reader_api.cpp's.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform.h"

#include "address_bits.h"
#include "caller_structs.h"
#include "diagnostics.h"
#include "flr.h"
#include "flrload.h"
#include "reader_fast.h"
#include "reader_state.h"

// A handler said stop: none is called again, and the summary stands as it
// is now, its image as long as the bytes handed over so far make it.
void
stop_reading(flr_reader &fc)
{
	fc.stopped = true;
	fc.at_stop = fc.summary;
	fc.at_stop.image_length = std::max(fc.summary.image_length, fc.placed_end);
}

// The run handed over, if there is one; the bytes placed are counted here.
void
flush_run(flr_reader &fc)
{
	if (fc.run_len == 0)
		return;
	std::size_t n = fc.run_len;
	fc.run_len = 0;
	fc.run_next = ~0ull;	// the next byte starts a run of its own
	fc.placed += n;
	fc.placed_end = std::max(fc.placed_end, fc.run_start + std::uint64_t(n));
	if (!fc.stopped && fc.handlers.bytes != nullptr &&
	    fc.handlers.bytes(fc.handlers.user, fc.run_start, fc.run, n) != 0)
		stop_reading(fc);
}

namespace {

// A diagnostic of code at line, column, in the words of its row (its
// other form with other_form), over the values that follow.
void
diagnostic(flr_reader &fc, flr_code code, bool other_form, std::uint64_t line,
    std::uint64_t column, ...)
{
	const diagnostic_row &row = *diagnostic_row_of(code);
	char message[256];
	va_list args;

	va_start(args, column);
	std::vsnprintf(message, sizeof message, other_form ? row.other_wording : row.wording, args);
	va_end(args);
	// The bytes placed so far come first: a stop there comes before this.
	flush_run(fc);
	if (row.kind == FLR_DIAG_ERROR)
		fc.summary.errors++;
	else
		fc.summary.notes++;
	flr_diagnostic d = FLR_INIT_(flr_diagnostic);
	d.kind = row.kind;
	d.code = code;
	d.line = line;
	d.column = column;
	d.message = message;
	if (!fc.stopped && fc.handlers.diagnostic != nullptr &&
	    fc.handlers.diagnostic(fc.handlers.user, &d) != 0)
		stop_reading(fc);
}

// A byte as a message names it.
const char *
describe_byte(unsigned char byte, char (&text)[24])
{
	if (byte == LINE_FEED)
		return "a line end (LF)";
	if (byte == CARRIAGE_RETURN)
		return "a line end (CR)";
	if (byte == ' ')
		return "a space";
	if (byte > ' ' && byte < 0x7F)
		std::snprintf(text, sizeof text, "'%c'", byte);
	else
		std::snprintf(text, sizeof text, "0x%02X", byte);
	return text;
}

// Data placed before any address record: noted once, at the data record
// that placed the first of it.
void
note_early_data(flr_reader &fc)
{
	if (fc.addr_seen || fc.early_data_noted || fc.placed + fc.run_len == 0)
		return;
	fc.early_data_noted = true;
	diagnostic(fc, FLR_CODE_EARLY_DATA, false, fc.record_line, fc.record_column);
}

// Whether [start, end) meets bytes placed before, which it then joins.
bool
add_placed(flr_reader &fc, std::uint64_t start, std::uint64_t end)
{
	bool overlaps = bits_any(fc.placed_at, start, end);
	if (!bits_add(fc.placed_at, start, end, nullptr))
		fc.out_of_memory = true;
	return overlaps;
}

void
finish_block(flr_reader &fc)
{
	flr_block &b = fc.block;

	// A block's bytes run on from its first one to where the address
	// stands now.
	flush_run(fc);
	b.length = fc.placed - fc.placed_before_block;
	fc.placed_before_block = fc.placed;
	if (!fc.block_seen && b.length == 0)
		return;
	b.address = fc.ctx.addr - std::uint32_t(b.length);
	b.data_sum = fc.ctx.data_sum;
	if (b.length != 0) {
		// A block runs on through 32-bit addresses and may wrap to 0.
		std::uint64_t start = b.address, end = start + b.length;
		bool overlaps = false;
		if (b.length >= 0x100000000ull) {
			// It has placed a byte at every address; past 4 GiB, some
			// more than once, over its own first bytes.
			overlaps = b.length > 0x100000000ull;
			start = 0;
			end = 0x100000000ull;
		} else if (end > 0x100000000ull) {
			overlaps = add_placed(fc, 0, end - 0x100000000ull);
			end = 0x100000000ull;
		}
		overlaps = add_placed(fc, start, end) || overlaps;
		fc.summary.image_length = std::max(fc.summary.image_length, end);
		if (overlaps)
			diagnostic(fc, FLR_CODE_OVERLAP, false, b.line != 0 ? b.line : 1, 1, b.address);
	}
	flush_run(fc);
	if (!fc.stopped && fc.handlers.block != nullptr &&
	    fc.handlers.block(fc.handlers.user, &b) != 0)
		stop_reading(fc);
	fc.block = FLR_INIT_(flr_block);
	fc.block_seen = false;
}

// The line after a broken record's lone line end has been read as the
// record's rest; say so if anything stood on it.
void
settle_swallowed_line(flr_reader &fc)
{
	if (fc.swallowing && fc.at.offset > fc.at.line_start)
		diagnostic(fc, FLR_CODE_SWALLOWED_LINE, false, fc.at.line, 1, fc.broken_line);
	fc.swallowing = false;
}

void
report_record_error(flr_reader &fc, parse_result r, parser_state before, unsigned char byte)
{
	const parser_context &ctx = fc.ctx;
	std::uint64_t line = fc.at.line, column = column_of(fc.at);
	char text[24];
	const char *what = describe_byte(byte, text);

	switch (r) {
	case parse_result::CHECK_FAILED:
		if (fc.block.line != 0)
			diagnostic(fc, FLR_CODE_CHECK_MISMATCH, false, line, column, ctx.check_val,
			    fc.block.line, ctx.data_sum);
		else
			diagnostic(fc, FLR_CODE_CHECK_MISMATCH, true, line, column, ctx.check_val,
			    ctx.data_sum);
		break;
	case parse_result::BAD_TYPE:
		diagnostic(fc, FLR_CODE_BAD_TYPE, false, line, column, what);
		break;
	case parse_result::BAD_LENGTH:
		diagnostic(fc, FLR_CODE_BAD_LENGTH, false, line, column, what);
		break;
	case parse_result::BAD_DATA:
		diagnostic(fc, FLR_CODE_BAD_DATA, false, line, column, what, unsigned(ctx.remaining),
		    ctx.remaining == 1 ? "" : "s");
		break;
	case parse_result::BAD_ADDR:
		diagnostic(fc, FLR_CODE_BAD_ADDRESS, false, line, column, what,
		    unsigned(ctx.digit_count + 1));
		break;
	case parse_result::BAD_CSUM:
		if (before == CSUM_HIGH || before == CSUM_LOW)
			diagnostic(fc, FLR_CODE_BAD_CHECKSUM_DIGIT, false, line, column, what,
			    before == CSUM_HIGH ? 1u : 2u);
		else
			diagnostic(fc, FLR_CODE_BAD_CHECK_DIGIT, false, line, column, what,
			    unsigned(ctx.digit_count + 1));
		break;
	case parse_result::CSUM_FAIL:
		diagnostic(fc, FLR_CODE_RECORD_CHECKSUM, false, line, column, ctx.acc,
		    ctx.rec_sum & 0xFF);
		break;
	case parse_result::TOO_LONG:
		diagnostic(fc, FLR_CODE_TOO_LONG, false, line, column, what);
		break;
	default:
		break;
	}
	if (r != parse_result::CHECK_FAILED && (byte == LINE_FEED || byte == CARRIAGE_RETURN)) {
		fc.swallowing = true;
		fc.broken_line = line;
	}
}

// The moves between states that on_event acts on: out of IDLE, LINE_REST
// and DATA_CHARS, and "[A"; and a byte that leaves IDLE as IDLE, asked
// about by the caller. The others pass within a record.
bool
is_event(parser_state before, parser_state after)
{
	constexpr unsigned from = 1u << IDLE | 1u << LINE_REST | 1u << DATA_CHARS;
	return ((from >> before) & 1u) != 0 || after == ADDR_FIRST;
}

// Between elements the loader skips every byte but ';', '[' and 'X'; line
// ends, spaces and tabs are layout, anything else is likely a mistake (or
// a file of another format), noted once a line.
bool
is_stray(unsigned char byte)
{
	return byte != LINE_FEED && byte != CARRIAGE_RETURN && byte != ' ' && byte != '\t';
}

void
note_stray(flr_reader &fc, unsigned char byte)
{
	if (fc.stray_noted_line == fc.at.line)
		return;
	fc.stray_noted_line = fc.at.line;
	char text[24];
	diagnostic(fc, FLR_CODE_SKIPPED_BYTE, false, fc.at.line, column_of(fc.at),
	    describe_byte(byte, text));
}

// What a byte did, when it did more than move within its state.
void
on_event(flr_reader &fc, parse_result r, parser_state before, unsigned char byte)
{
	parser_state after = fc.ctx.state;

	if (before == IDLE && after == RECORD_TYPE) {
		fc.summary.records++;
		fc.record_line = fc.at.line;
		fc.record_column = column_of(fc.at);
	} else if (before == IDLE && after == LINE_REST) {
		fc.summary.comment_lines++;
	} else if (before == RECORD_TYPE && after == ADDR_FIRST) {
		// "[A": the block before ends with its address and data sum intact.
		finish_block(fc);
		fc.block_seen = true;
		fc.addr_seen = true;
		fc.block.line = fc.record_line;
	} else if (before == LINE_REST && after == IDLE) {
		settle_swallowed_line(fc);
	} else if (before == DATA_CHARS) {
		note_early_data(fc);
	} else if (before == IDLE && after == IDLE && is_stray(byte)) {
		note_stray(fc, byte);
	}

	if (r == parse_result::CHECK_MATCHED || r == parse_result::CHECK_FAILED) {
		fc.block_seen = true;
		(r == parse_result::CHECK_MATCHED ? fc.block.checks_passed : fc.block.checks_failed)++;
	}
	if (is_record_error(r))
		report_record_error(fc, r, before, byte);
}

// After the end mark: the loader never reads on, so anything but blank
// space there is worth a note. Returns true once the note is made.
bool
look_past_end_mark(flr_reader &fc, const unsigned char *bytes, std::size_t n)
{
	for (std::size_t i = 0; i < n; i++, fc.at.offset++) {
		unsigned char byte = bytes[i];
		if (byte == LINE_FEED || byte == CARRIAGE_RETURN) {
			advance_line(fc.at, byte);
			continue;
		}
		if (byte == ' ' || byte == '\t')
			continue;
		diagnostic(fc, FLR_CODE_AFTER_END_MARK, false, fc.at.line, column_of(fc.at),
		    fc.summary.end_mark_line);
		return true;
	}
	return false;
}

// The bytes of one read, through the parser. Returns the count consumed:
// less than n when the end mark ends the content.
std::size_t
parse_bytes(flr_reader &fc, const unsigned char *bytes, std::size_t n)
{
	// A copy of the context that nothing else can reach, so that its
	// fields stay in registers; fc.ctx is brought up to date wherever
	// it is read.
	parser_context ctx = fc.ctx;
	const std::uint64_t base = fc.at.offset;
	reader_effects fx{fc, fc.run_len, fc.run_next};

	for (std::size_t i = 0; i < n; i++) {
		unsigned char byte = bytes[i];
		if (byte == RECORD_START && ctx.state == IDLE && fc.fast_path) {
			if (std::size_t line = fast_data_line(fc, ctx, fx, bytes + i, n - i, base + i)) {
				i += line - 1;
				continue;
			}
		}
		parser_state before = ctx.state;
		parse_result r = parse_byte_into(ctx, byte, fx);

		if (r == parse_result::END_MARK_MET) {
			fx.sync();
			fc.ctx = ctx;
			fc.summary.end_mark_line = fc.at.line;
			fc.at.offset = base + i + 1;
			return i + 1;
		}
		// A byte that leaves IDLE as IDLE is looked at too: it may be
		// one the loader skips.
		if (r != parse_result::GO_ON ||
		    ((ctx.state != before || before == IDLE) && is_event(before, ctx.state))) {
			fc.ctx = ctx;
			fc.at.offset = base + i;
			fx.sync();
			on_event(fc, r, before, byte);
			fx.load();
			if (fc.stopped)
				return n;
		}
		if (byte == LINE_FEED || byte == CARRIAGE_RETURN) {
			fc.at.offset = base + i;
			advance_line(fc.at, byte);
		}
	}
	fx.sync();
	fc.ctx = ctx;
	fc.at.offset = base + n;
	return n;
}

} // namespace


// The bytes of a feed, the handlers and the parser in this reader's hands.
flr_status
feed_bytes(flr_reader *r, const void *bytes, std::size_t n, flr_error *error)
{
	if (r->finished) {
		set_error(error, "the reader was finished: it takes no more bytes");
		return FLR_ERR_STATE;
	}
	const auto *p = static_cast<const unsigned char *>(bytes);
	std::size_t used = 0;
	if (!r->stopped && r->summary.end_mark_line == 0)
		used = parse_bytes(*r, p, n);
	// After the end mark only as far as the note on what follows it.
	if (!r->stopped && r->summary.end_mark_line != 0 && !r->past_end_noted)
		r->past_end_noted = look_past_end_mark(*r, p + used, n - used);
	// Every byte placed so far is the caller's before the feed returns.
	flush_run(*r);
	if (r->out_of_memory) {
		set_error(error, "out of memory for the overlap check");
		return FLR_ERR_NOMEM;
	}
	return r->stopped ? FLR_STOPPED : FLR_OK;
}


// The end of the file, as flr_reader_finish tells it.
flr_status
finish_reader(flr_reader *r, flr_summary *summary, flr_error *error)
{
	if (r->finished) {
		set_error(error, "the reader was finished already");
		return FLR_ERR_STATE;
	}
	r->finished = true;
	flr_reader &fc = *r;
	if (!fc.stopped) {
		settle_swallowed_line(fc);
		// A file cut short: the loader stops where it ends, with no word.
		parser_state state = fc.ctx.state;
		if (fc.summary.end_mark_line == 0 && state != IDLE && state != LINE_REST &&
		    state != RECORD_END)
			diagnostic(fc, FLR_CODE_CUT_SHORT, false, fc.record_line, fc.record_column);
		note_early_data(fc);
		finish_block(fc);
		// An empty image packs to comments and the end mark alone; a
		// file with no record that is not that is of another kind.
		if (fc.summary.records == 0 && fc.summary.end_mark_line == 0)
			diagnostic(fc, FLR_CODE_NOT_RECORD_FILE, false, 1, 1);
		else if (fc.summary.records == 0 && fc.stray_noted_line != 0)
			diagnostic(fc, FLR_CODE_ONLY_SKIPPED, false, 1, 1);
		flush_run(fc);
	}
	if (summary != nullptr)
		give_caller_struct(summary, fc.stopped ? fc.at_stop : fc.summary);
	if (fc.out_of_memory) {
		set_error(error, "out of memory for the overlap check");
		return FLR_ERR_NOMEM;
	}
	return fc.stopped ? FLR_STOPPED : FLR_OK;
}
