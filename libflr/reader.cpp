// The reader: a record file's bytes, fed in any pieces, every byte through
// flrload's parser, and the place of every byte kept so that each verdict
// the parser gives is reported where it fell. The bytes placed are
// gathered into runs for the caller.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

#include "address_bits.h"
#include "caller_structs.h"
#include "flr.h"
#include "reader_paths.h"
#include "flrload.h"

// Reads of a descriptor, large enough that a read costs little per byte.
constexpr std::size_t READ_SIZE = 1 << 18;

namespace {

// Where the reader stands in the file being read.
struct place {
	std::uint64_t offset = 0;	// of the current byte
	std::uint64_t line = 1;
	std::uint64_t line_start = 0;	// offset of the current line's first byte
	std::uint64_t lf_pair = ~0ull;	// offset at which an LF pairs with the CR before
};

} // namespace

struct flr_reader {
	flr_handlers handlers{};
	bool stopped = false;		// a handler asked to stop: call none again
	bool finished = false;
	bool out_of_memory = false;
	bool past_end_noted = false;	// what follows the end mark has its note
	bool busy = false;		// in a feed or a finish, so maybe in a handler
	bool free_pending = false;	// a handler freed the reader: done on the way out
	flr_summary summary = FLR_SUMMARY_INIT;
	parser_context ctx{};
	place at;

	std::uint64_t record_line = 0, record_column = 0;	// of the last '['
	flr_block block = FLR_INIT_(flr_block);	// the block being loaded
	bool block_seen = false;	// an address record or a check record opened it
	std::uint64_t placed = 0;	// bytes placed in the whole file
	std::uint64_t placed_end = 0;	// one past the highest of them handed over
	flr_summary at_stop = FLR_SUMMARY_INIT;	// the summary when a handler said stop
	std::uint64_t placed_before_block = 0;
	bool addr_seen = false;		// an address record has come
	bool early_data_noted = false;
	std::uint64_t stray_noted_line = 0;	// the last line with a skipped byte noted
	// The addresses closed blocks placed bytes at, for the overlap note.
	address_bits placed_at{};

	// A broken record whose offending byte was a lone line end: the line
	// after it is read as its rest.
	bool swallowing = false;
	std::uint64_t broken_line = 0;

	// Whole data record lines decoded at once (reader_paths.h), and how
	// many were.
	bool fast_path = true;
	std::uint64_t fast_lines = 0;

	// The run of placed bytes not yet handed over.
	std::uint32_t run_start = 0;
	std::uint64_t run_next = ~0ull;	// the address that continues it
	std::size_t run_len = 0;
	unsigned char run[1 << 16];
};

namespace {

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

// The parser's effects in a reader: bytes gathered, nothing printed. The
// run's length and next address live here, in registers, while the loop
// runs; sync() and load() trade them with the reader around the slow path.
struct reader_effects {
	flr_reader &fc;
	std::size_t len;
	std::uint64_t next;

	void place(std::uint8_t byte, std::uint32_t addr)
	{
		if (addr != next || len == sizeof fc.run) {
			fc.run_len = len;
			flush_run(fc);
			fc.run_start = addr;
			len = 0;
		}
		fc.run[len++] = byte;
		next = addr + 1ull;
	}
	void sync()
	{
		fc.run_len = len;
		fc.run_next = next;
	}
	void load()
	{
		len = fc.run_len;
		next = fc.run_next;
	}
	void say(const char *) {}
	void echo(unsigned char) {}
	void base(std::uint32_t) {}
};

std::uint64_t
column_of(const place &at)
{
	return at.offset - at.line_start + 1;
}

void
diagnostic(flr_reader &fc, flr_kind kind, flr_code code, std::uint64_t line,
    std::uint64_t column, const char *format, ...) PRINTF_LIKE(6, 7);

void
diagnostic(flr_reader &fc, flr_kind kind, flr_code code, std::uint64_t line,
    std::uint64_t column, const char *format, ...)
{
	char message[256];
	va_list args;

	va_start(args, format);
	std::vsnprintf(message, sizeof message, format, args);
	va_end(args);
	// The bytes placed so far come first: a stop there comes before this.
	flush_run(fc);
	if (kind == FLR_DIAG_ERROR)
		fc.summary.errors++;
	else
		fc.summary.notes++;
	flr_diagnostic d = FLR_INIT_(flr_diagnostic);
	d.kind = kind;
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
	diagnostic(fc, FLR_DIAG_NOTE, FLR_CODE_EARLY_DATA, fc.record_line, fc.record_column,
	    "data before any address record loads from address 0x00000000");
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
			diagnostic(fc, FLR_DIAG_NOTE, FLR_CODE_OVERLAP, b.line != 0 ? b.line : 1, 1,
			    "the block at 0x%08" PRIX32 " overlaps bytes placed earlier; the later "
			    "bytes win", b.address);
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
		diagnostic(fc, FLR_DIAG_NOTE, FLR_CODE_SWALLOWED_LINE, fc.at.line, 1,
		    "this line is read as the rest of the broken record on line %" PRIu64
		    " and is not loaded", fc.broken_line);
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
			diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_CHECK_MISMATCH, line, column,
			    "check record expects 0x%08" PRIX32 ", the data since the address "
			    "record on line %" PRIu64 " sums to 0x%08" PRIX32, ctx.check_val,
			    fc.block.line, ctx.data_sum);
		else
			diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_CHECK_MISMATCH, line, column,
			    "check record expects 0x%08" PRIX32 ", the data since the start of "
			    "the file sums to 0x%08" PRIX32, ctx.check_val, ctx.data_sum);
		break;
	case parse_result::BAD_TYPE:
		diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_BAD_TYPE, line, column,
		    "%s is not a record type (A, C or D)", what);
		break;
	case parse_result::BAD_LENGTH:
		diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_BAD_LENGTH, line, column,
		    "%s is not a length character (0x80..0xB0, 0 to 48 bytes)", what);
		break;
	case parse_result::BAD_DATA:
		diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_BAD_DATA, line, column,
		    "%s is not a data character (0x80..0xBF); the record still owes %u byte%s",
		    what, unsigned(ctx.remaining), ctx.remaining == 1 ? "" : "s");
		break;
	case parse_result::BAD_ADDR:
		diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_BAD_ADDRESS, line, column,
		    "%s is not a hex digit (address digit %u of 6)", what, unsigned(ctx.digit_count + 1));
		break;
	case parse_result::BAD_CSUM:
		if (before == CSUM_HIGH || before == CSUM_LOW)
			diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_BAD_CHECKSUM_DIGIT, line, column,
			    "%s is not a hex digit (record checksum digit %d of 2)", what,
			    before == CSUM_HIGH ? 1 : 2);
		else
			diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_BAD_CHECK_DIGIT, line, column,
			    "%s is not a hex digit (check record digit %u of 8)", what,
			    unsigned(ctx.digit_count + 1));
		break;
	case parse_result::CSUM_FAIL:
		diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_RECORD_CHECKSUM, line, column,
		    "record checksum is 0x%02" PRIX32 ", the record sums to 0x%02" PRIX32, ctx.acc,
		    ctx.rec_sum & 0xFF);
		break;
	case parse_result::TOO_LONG:
		diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_TOO_LONG, line, column,
		    "%s follows the record checksum, where the line must end", what);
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
	diagnostic(fc, FLR_DIAG_NOTE, FLR_CODE_SKIPPED_BYTE, fc.at.line, column_of(fc.at),
	    "%s is skipped: between records the loader reads only ';', '[' and 'X'",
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

// A line end: LF, CR, or CR LF counted once.
void
advance_line(place &at, unsigned char byte)
{
	at.line_start = at.offset + 1;
	if (byte == CARRIAGE_RETURN)
		at.lf_pair = at.offset + 1;
	else if (at.offset == at.lf_pair)
		return;
	at.line++;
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
		diagnostic(fc, FLR_DIAG_NOTE, FLR_CODE_AFTER_END_MARK, fc.at.line, column_of(fc.at),
		    "this follows the end mark on line %" PRIu64 "; the loader never reads it",
		    fc.summary.end_mark_line);
		return true;
	}
	return false;
}

// The sum of the eight bytes of a word.
inline std::uint32_t
byte_sum(std::uint64_t w)
{
	const std::uint64_t pairs = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
	return std::uint32_t((pairs * 0x0001000100010001ull) >> 48);
}

// Eight data characters, as a little-endian word, into the six bytes of
// their two groups (the word's low 48 bits): each character's six bits in
// turn, as the byte parser shifts them in.
inline std::uint64_t
decode_two_groups(std::uint64_t chars)
{
	const std::uint64_t t = chars & 0x3F3F3F3F3F3F3F3Full;
	const std::uint64_t pairs = (t & 0x003F003F003F003Full) | ((t >> 2) & 0x0FC00FC00FC00FC0ull);
	const std::uint64_t groups = (pairs & 0x00000FFF00000FFFull) |
	    ((pairs >> 4) & 0x00FFF00000FFF000ull);
	return (groups & 0xFFFFFFull) | ((groups >> 8) & 0xFFFFFF000000ull);
}

// A well-formed data record line, its '[' at text, decoded at once: the
// context, the run, the counts and the place left as the byte parser
// leaves them after the line's end. Returns the line's length, or 0 with
// nothing touched for anything the byte parser must judge: another record,
// a length of 0, a line that the buffer cuts or that has no line end, a bad
// character or checksum, bytes that would not run on within the run (a
// run to hand over, or one that wraps past 0xFFFFFFFF), data before any
// address record, or a reading that a handler stopped.
[[gnu::always_inline]] inline std::size_t
fast_data_line(flr_reader &fc, parser_context &ctx, reader_effects &fx, const unsigned char *text,
    std::size_t avail, std::uint64_t offset)
{
	if (avail < 4 || text[1] != TYPE_DATA || !fc.addr_seen || fc.stopped)
		return 0;
	const unsigned length = text[2];
	if (length <= DATA_CHAR_MIN || length > LENGTH_CHAR_MAX)
		return 0;
	const unsigned n = length & DATA_CHAR_BITS, groups = (n + 2) / GROUP_BYTES;
	const std::size_t chars = std::size_t(groups) * GROUP_CHARS, line = 3 + chars + 2 + 1;
	// The groups are stored a word at a time: two bytes past them too.
	if (avail < line || (fx.len != 0 && fx.next != ctx.addr) ||
	    fx.len + std::size_t(groups) * GROUP_BYTES + 2 > sizeof fc.run ||
	    std::uint64_t(ctx.addr) + n > ADDRESS_LIMIT)
		return 0;
	const unsigned char end = text[line - 1];
	const int high = hex_value(text[3 + chars]), low = hex_value(text[4 + chars]);
	if ((end != LINE_FEED && end != CARRIAGE_RETURN) || high < 0 || low < 0)
		return 0;
	// Every group into the run's free room, whole: the bytes past n are
	// not the run's until its length says so.
	unsigned char *const run = fc.run + fx.len;
	unsigned char *out = run;
	const unsigned char *c = text + 3;
	std::uint64_t off_bits = 0;
	std::uint32_t char_sum = 0, data_sum = 0;
	unsigned g = 0;
	if constexpr (std::endian::native == std::endian::little) {
		for (; g + 2 <= groups; g += 2, c += 2 * GROUP_CHARS, out += 2 * GROUP_BYTES) {
			std::uint64_t chars;
			std::memcpy(&chars, c, sizeof chars);
			off_bits |= chars ^ 0x8080808080808080ull;
			char_sum += byte_sum(chars);
			const std::uint64_t decoded = decode_two_groups(chars);
			data_sum += byte_sum(decoded);
			std::memcpy(out, &decoded, sizeof decoded);
		}
	}
	for (; g < groups; g++, c += GROUP_CHARS, out += GROUP_BYTES) {
		off_bits |= unsigned((c[0] ^ DATA_CHAR_MIN) | (c[1] ^ DATA_CHAR_MIN) |
		    (c[2] ^ DATA_CHAR_MIN) | (c[3] ^ DATA_CHAR_MIN));
		char_sum += c[0] + c[1] + c[2] + c[3];
		const std::uint32_t acc = std::uint32_t(c[0] & DATA_CHAR_BITS) |
		    std::uint32_t(c[1] & DATA_CHAR_BITS) << 6 | std::uint32_t(c[2] & DATA_CHAR_BITS) << 12 |
		    std::uint32_t(c[3] & DATA_CHAR_BITS) << 18;
		out[0] = static_cast<unsigned char>(acc);
		out[1] = static_cast<unsigned char>(acc >> 8);
		out[2] = static_cast<unsigned char>(acc >> 16);
		data_sum += out[0] + out[1] + out[2];
	}
	const std::uint32_t rec_sum = RECORD_START + TYPE_DATA + length + char_sum;
	const std::uint32_t checksum = std::uint32_t(high) * 16 + std::uint32_t(low);
	if ((off_bits & 0xC0C0C0C0C0C0C0C0ull) != 0 || (rec_sum & 0xFF) != checksum)
		return 0;
	// The last group's bytes past the record's length are no data.
	for (unsigned k = n; k < groups * GROUP_BYTES; k++)
		data_sum -= run[k];
	if (fx.len == 0)
		fc.run_start = ctx.addr;
	fx.len += n;
	fx.next = std::uint64_t(ctx.addr) + n;
	ctx.addr += n;
	ctx.data_sum += data_sum;
	ctx.rec_sum = rec_sum + end;
	ctx.acc = checksum;
	ctx.group_pos = 0;
	ctx.remaining = 0;
	ctx.state = IDLE;
	fc.summary.records++;
	fc.record_line = fc.at.line;
	fc.record_column = offset - fc.at.line_start + 1;
	fc.at.offset = offset + line - 1;
	advance_line(fc.at, end);
	fc.fast_lines++;
	return line;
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

// A failed call on a file: "operation(name): reason", with its errno.
void
set_call_error(flr_error *error, const char *operation, const char *name, int err)
{
	set_error(error, err, "%s(%s): %s", operation, name, std::strerror(err));
}

void
set_error(flr_error *error, const char *message)
{
	set_error(error, 0, "%s", message);
}

// A size that an error, a summary or the handlers give which this library
// cannot take: FLR_ERR_STATE, said in the error if it has room.
bool
refuse_sizes(const flr_handlers *handlers, const flr_summary *summary, flr_error *error,
    flr_status &status)
{
	if (!caller_room(error))
		; // nothing can be said
	else if (!caller_room(summary))
		set_size_error(error, "summary", size_verdict::WRONG, caller_size(summary),
		    sizeof(flr_summary));
	else if (handlers != nullptr && !caller_struct_fits<flr_handlers>(handlers,
	    caller_size(handlers)))
		refuse_caller_struct<flr_handlers>(error, "handlers", handlers);
	else
		return false;
	status = FLR_ERR_STATE;
	return true;
}

} // namespace

void
reader_use_fast_path(flr_reader *r, bool on)
{
	r->fast_path = on;
}

std::uint64_t
reader_fast_lines(const flr_reader *r)
{
	return r->fast_lines;
}

const char *
flr_version()
{
	return FLR_VERSION;
}

const char *
flr_code_name(flr_code code)
{
	// A C caller may pass any int as an flr_code, which is no flr_code to
	// C++: it is read as the int it is.
	std::underlying_type_t<flr_code> value;
	std::memcpy(&value, &code, sizeof value);
	switch (value) {
	case FLR_CODE_CHECK_MISMATCH: return "check_mismatch";
	case FLR_CODE_RECORD_CHECKSUM: return "record_checksum";
	case FLR_CODE_BAD_TYPE: return "bad_type";
	case FLR_CODE_BAD_LENGTH: return "bad_length";
	case FLR_CODE_BAD_DATA: return "bad_data";
	case FLR_CODE_BAD_ADDRESS: return "bad_address";
	case FLR_CODE_BAD_CHECKSUM_DIGIT: return "bad_checksum_digit";
	case FLR_CODE_BAD_CHECK_DIGIT: return "bad_check_digit";
	case FLR_CODE_TOO_LONG: return "too_long";
	case FLR_CODE_NOT_RECORD_FILE: return "not_record_file";
	case FLR_CODE_ONLY_SKIPPED: return "only_skipped";
	case FLR_CODE_CUT_SHORT: return "cut_short";
	case FLR_CODE_EARLY_DATA: return "early_data";
	case FLR_CODE_OVERLAP: return "overlap";
	case FLR_CODE_SWALLOWED_LINE: return "swallowed_line";
	case FLR_CODE_SKIPPED_BYTE: return "skipped_byte";
	case FLR_CODE_AFTER_END_MARK: return "after_end_mark";
	}
	return nullptr;
}

flr_reader *
flr_reader_new(const flr_handlers *handlers)
{
	flr_handlers taken{};
	if (handlers != nullptr && !take_caller_struct(taken, handlers)) {
		errno = caller_size_verdict<flr_handlers>(handlers, caller_size(handlers)) ==
		    size_verdict::NEWER ? ENOTSUP : EINVAL;
		return nullptr;
	}
	void *memory = std::malloc(sizeof(flr_reader));
	if (memory == nullptr) {
		errno = ENOMEM;
		return nullptr;
	}
	flr_reader *r = new (memory) flr_reader;
	r->handlers = taken;
	return r;
}

namespace {

void
destroy_reader(flr_reader *r)
{
	bits_clear(r->placed_at);
	r->~flr_reader();
	std::free(r);
}

// A feed or a finish from inside one of the reader's own handlers would
// read on with the state the call below it holds: refused.
bool
refuse_inside_handler(const flr_reader *r, flr_error *error)
{
	if (!r->busy)
		return false;
	set_error(error, "called from one of the reader's own handlers: feed and finish the reader "
	    "only after the call that called the handler has returned");
	return true;
}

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
			diagnostic(fc, FLR_DIAG_NOTE, FLR_CODE_CUT_SHORT, fc.record_line, fc.record_column,
			    "the file ends before this record does: it is cut short");
		note_early_data(fc);
		finish_block(fc);
		// An empty image packs to comments and the end mark alone; a
		// file with no record that is not that is of another kind.
		if (fc.summary.records == 0 && fc.summary.end_mark_line == 0)
			diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_NOT_RECORD_FILE, 1, 1,
			    "no record and no end mark: this is not a record file");
		else if (fc.summary.records == 0 && fc.stray_noted_line != 0)
			diagnostic(fc, FLR_DIAG_ERROR, FLR_CODE_ONLY_SKIPPED, 1, 1,
			    "no record, only bytes the loader skips before the end mark: this is not "
			    "a record file");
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

// The way into a feed or a finish: false, with status set, for structs of
// a size refused or a call from one of the reader's handlers; else the
// reader is busy until leave_reader.
bool
enter_reader(flr_reader *r, const flr_summary *summary, flr_error *error, flr_status &status)
{
	if (refuse_sizes(nullptr, summary, error, status))
		return false;
	if (refuse_inside_handler(r, error)) {
		status = FLR_ERR_STATE;
		return false;
	}
	r->busy = true;
	return true;
}

// The end of a feed or a finish: a free asked for by a handler meanwhile
// is done now that nothing of the reader is in use.
flr_status
leave_reader(flr_reader *r, flr_status status)
{
	r->busy = false;
	if (r->free_pending)
		destroy_reader(r);
	return status;
}

} // namespace

void
flr_reader_free(flr_reader *r)
{
	if (r == nullptr)
		return;
	if (r->busy)
		r->free_pending = true;
	else
		destroy_reader(r);
}

flr_status
flr_reader_feed(flr_reader *r, const void *bytes, std::size_t n, flr_error *error)
{
	flr_status refused;
	if (!enter_reader(r, nullptr, error, refused))
		return refused;
	return leave_reader(r, feed_bytes(r, bytes, n, error));
}

flr_status
flr_reader_finish(flr_reader *r, flr_summary *summary, flr_error *error)
{
	flr_status refused;
	if (!enter_reader(r, summary, error, refused))
		return refused;
	return leave_reader(r, finish_reader(r, summary, error));
}

namespace {

// The end of a whole file read at once: *summary is filled only when the
// reading went to its end, not when a handler stopped it there.
flr_status
finish_whole(flr_reader *r, flr_summary *summary, flr_error *error)
{
	flr_summary whole = FLR_SUMMARY_INIT;
	flr_status status = flr_reader_finish(r, &whole, error);
	if (status == FLR_OK && summary != nullptr)
		give_caller_struct(summary, whole);
	return status;
}

// A reader for a whole file read at once, its caller's structs checked
// first; null, with status, when one is refused or memory ran out.
flr_reader *
reader_for_whole(const flr_handlers *handlers, const flr_summary *summary, flr_error *error,
    flr_status &status)
{
	if (refuse_sizes(handlers, summary, error, status))
		return nullptr;
	flr_reader *r = flr_reader_new(handlers);
	if (r == nullptr) {
		set_error(error, "out of memory for a reader");
		status = FLR_ERR_NOMEM;
	}
	return r;
}

} // namespace

flr_status
flr_read_memory(const void *bytes, std::size_t n, const flr_handlers *handlers,
    flr_summary *summary, flr_error *error)
{
	flr_status status;
	flr_reader *r = reader_for_whole(handlers, summary, error, status);
	if (r == nullptr)
		return status;
	status = flr_reader_feed(r, bytes, n, error);
	if (status == FLR_OK)
		status = finish_whole(r, summary, error);
	flr_reader_free(r);
	return status;
}

flr_status
flr_read_fd(int fd, const char *name, const flr_handlers *handlers, flr_summary *summary,
    flr_error *error)
{
	flr_status status;
	flr_reader *r = reader_for_whole(handlers, summary, error, status);
	if (r == nullptr)
		return status;
	unsigned char *buf = static_cast<unsigned char *>(std::malloc(READ_SIZE));
	status = FLR_OK;
	if (buf == nullptr) {
		set_error(error, "out of memory for a read buffer");
		status = FLR_ERR_NOMEM;
	}
	while (status == FLR_OK && !r->past_end_noted) {
		ssize_t n = read(fd, buf, READ_SIZE);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1) {
			set_call_error(error, "read", name, errno);
			status = FLR_ERR_IO;
		} else if (n == 0) {
			break;
		} else {
			status = flr_reader_feed(r, buf, std::size_t(n), error);
		}
	}
	if (status == FLR_OK)
		status = finish_whole(r, summary, error);
	std::free(buf);
	flr_reader_free(r);
	return status;
}

flr_status
flr_read_path(const char *path, const flr_handlers *handlers, flr_summary *summary,
    flr_error *error)
{
	flr_status refused;
	if (refuse_sizes(handlers, summary, error, refused))
		return refused;
	int fd = open(path, O_RDONLY | OPEN_NO_INHERIT | OPEN_BINARY);
	if (fd == -1) {
		set_call_error(error, "open", path, errno);
		return FLR_ERR_IO;
	}
	flr_status status = flr_read_fd(fd, path, handlers, summary, error);
	(void)close(fd);
	return status;
}
