// The packer: pieces of an image into blocks of records, through one fixed
// output buffer. Zero runs are left to the loader's gaps where a new
// address record can skip them.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "flrload.h"
#include "flrpack.h"

// Zero runs shorter than this cost less as data than as a new block.
static const std::uint64_t MIN_SKIPPED_ZEROS = 64;

static output_file *out_file;
static unsigned char out_buf[1 << 18];
static std::size_t out_len;

static pack_settings settings;
static pack_pass pass;
static pack_findings found;
static char section_names[3][256];	// for the places kept in found

// The addresses given, and those given more than once (MAP).
static address_bits given, twice;

// The first value given at each address given twice (VERIFY), in pages
// made only where such addresses lie.
struct value_page {
	unsigned char value[1u << ADDRESS_PAGE_BITS];
	std::uint64_t seen[(1u << ADDRESS_PAGE_BITS) / 64];
};
static value_page **value_pages;	// ADDRESS_PAGES of them, made with the first
static std::uint64_t value_page_count;

// The reader's current piece, in input addresses.
static struct {
	std::uint64_t next;		// input address of its next byte
	piece_place place;
	bool fresh;			// none of its bytes kept yet
	std::uint64_t high_water;	// SCAN: one past the highest address given so far
	std::uint64_t locate;		// LOCATE: the address sought
	bool located;
} in;

void
fail_call(const char *operation, const char *file)
{
	std::fprintf(stderr, "%s: %s(%s): %s\n", TOOL, operation, file, std::strerror(errno));
	if (out_file != nullptr)
		discard_output(*out_file);
	std::exit(1);
}

bool
input_fault(const char *name, std::uint64_t line, std::uint64_t column, const char *format, ...)
{
	va_list args;

	if (line != 0)
		std::fprintf(stderr, "%s: %s:%" PRIu64 ":%" PRIu64 ": ", TOOL, name, line, column);
	else
		std::fprintf(stderr, "%s: %s: ", TOOL, name);
	va_start(args, format);
	std::vfprintf(stderr, format, args);
	va_end(args);
	std::fputc('\n', stderr);
	return false;
}

static void
flush_output()
{
	int fd = out_file != nullptr ? out_file->fd : STDOUT_FILENO;

	for (std::size_t done = 0; done < out_len;) {
		ssize_t n = write(fd, out_buf + done, out_len - done);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			fail_call("write", out_file != nullptr ? out_file->path : "stdout");
		done += std::size_t(n);
	}
	out_len = 0;
}

// Room for one record at the end of the output.
static unsigned char *
record_room()
{
	if (out_len + MAX_RECORD_BYTES > sizeof out_buf)
		flush_output();
	return out_buf + out_len;
}

static void
emit_byte(unsigned char byte)
{
	*record_room() = byte;
	out_len++;
}

// The block being written: one address record, data records, a check
// record; and the zeros met since the last byte written.
static struct {
	bool commented;
	bool piece_started;
	std::uint64_t addr;		// load address of the next byte written
	bool block_open;
	std::uint32_t block_sum;	// the data sum the check record will carry
	unsigned char record[MAX_DATA_BYTES];
	std::size_t record_len;
	std::uint64_t zero_run;		// zero bytes at addr not yet written
} st;

void
pack_comment(const char *text)
{
	if (pass != pack_pass::PACK || st.commented)
		return;
	st.commented = true;
	emit_byte(COMMENT_START);
	for (const char *p = "image "; *p != '\0'; p++)
		emit_byte(static_cast<unsigned char>(*p));
	// The loader echoes the comment: a line end in it would end the
	// comment early and let the rest be read as records.
	for (const char *p = text; *p != '\0'; p++) {
		unsigned char c = static_cast<unsigned char>(*p);
		emit_byte(c == LINE_FEED || c == CARRIAGE_RETURN ? '?' : c);
	}
	emit_byte(LINE_FEED);
}

static void
flush_data_record()
{
	if (st.record_len == 0)
		return;
	out_len += encode_data_record(st.record, st.record_len, record_room());
	st.record_len = 0;
}

static void
close_block()
{
	if (!st.block_open)
		return;
	flush_data_record();
	out_len += encode_check_record(st.block_sum, record_room());
	st.block_open = false;
}

// A block opens only at an address that fits an address record; beyond
// 0xFFFFFF, bytes are reached by running on from below.
static void
open_block()
{
	out_len += encode_addr_record(std::uint32_t(st.addr), record_room());
	st.block_open = true;
	st.block_sum = 0;
}

// The sum of at most a record's 48 bytes, eight at a time in four 16-bit
// lanes, which take at most 12 bytes each and so never carry.
static std::uint32_t
sum_of(const unsigned char *bytes, std::size_t n)
{
	std::uint64_t lanes = 0;
	std::size_t i = 0;
	for (; i + 8 <= n; i += 8) {
		std::uint64_t word;
		std::memcpy(&word, bytes + i, 8);
		lanes += (word & 0x00FF00FF00FF00FFull) + ((word >> 8) & 0x00FF00FF00FF00FFull);
	}
	std::uint32_t sum = std::uint32_t((lanes * 0x0001000100010001ull) >> 48);
	for (; i < n; i++)
		sum += bytes[i];
	return sum;
}

// Data bytes with no zero run among them to settle, into records of 48
// bytes counted from the block's start.
static void
put_data(const unsigned char *bytes, std::size_t n)
{
	if (!st.block_open)
		open_block();
	st.addr += n;
	while (n > 0) {
		std::size_t take = MAX_DATA_BYTES - st.record_len;
		if (take > n)
			take = n;
		st.block_sum += sum_of(bytes, take);
		if (st.record_len == 0 && take == MAX_DATA_BYTES) {
			out_len += encode_data_record(bytes, take, record_room());
		} else {
			std::memcpy(st.record + st.record_len, bytes, take);
			if ((st.record_len += take) == MAX_DATA_BYTES)
				flush_data_record();
		}
		bytes += take;
		n -= take;
	}
}

// Settles the pending zero run before a byte that must be written; kept
// is how many of its last zeros must be written too (a piece's last byte,
// which gives the loaded image its length). The part of the run that a new
// address record can still skip to is left to the loader's zero gaps when
// the run is long, or when no block is open yet (the zeros below the
// image's address and a piece's leading ones). Zeros beyond 0xFFFFFF are
// written: data can only run on to them.
static void
settle_zero_run(std::uint64_t kept)
{
	static const unsigned char zeros[MAX_DATA_BYTES] = {};
	std::uint64_t resume = st.addr + st.zero_run - kept;
	if (resume > ADDR_MAX)
		resume = st.addr > ADDR_MAX ? st.addr : ADDR_MAX;
	std::uint64_t skipped = resume - st.addr;

	// Zeros that overwrite bytes an earlier piece gave must reach the image.
	bool overwrites = settings.overwrite && bits_any(twice, st.addr, resume);
	if (skipped > 0 && (skipped + kept >= MIN_SKIPPED_ZEROS || !st.block_open) && !overwrites) {
		close_block();
		st.addr = resume;
		st.zero_run -= skipped;
	}
	while (st.zero_run > 0) {
		std::size_t n = st.zero_run < MAX_DATA_BYTES ? std::size_t(st.zero_run) : MAX_DATA_BYTES;
		st.zero_run -= n;
		put_data(zeros, n);
	}
}

static void
end_piece()
{
	if (st.zero_run > 0)
		settle_zero_run(1);
}

// Words of eight bytes where they can be had: long zero runs are common in
// images, and the scan for their ends is the packer's hottest loop.
static std::size_t
count_zeros(const unsigned char *p, std::size_t n)
{
	std::size_t i = 0;
	for (std::uint64_t word; i + 8 <= n; i += 8) {
		std::memcpy(&word, p + i, 8);
		if (word != 0)
			break;
	}
	while (i < n && p[i] == 0)
		i++;
	return i;
}

// The length of the data that starts at p: up to a zero run long enough
// to skip, or up to the zeros that end the bytes at hand, which the next
// bytes may continue. Shorter zero runs are data. A skippable run holds a
// whole word of zeros, so only such words are looked at closely.
static std::size_t
data_span(const unsigned char *p, std::size_t n)
{
	std::size_t i = 0;
	while (i + 8 <= n) {
		std::uint64_t word;
		std::memcpy(&word, p + i, 8);
		if (word != 0) {
			i += 8;
			continue;
		}
		std::size_t start = i, end = i + 8;
		while (start > 0 && p[start - 1] == 0)
			start--;
		end += count_zeros(p + end, n - end);
		if (end - start >= MIN_SKIPPED_ZEROS || end == n)
			return start;
		i = end;
	}
	while (n > 0 && p[n - 1] == 0)
		n--;
	return n;
}

void
pack_finish()
{
	end_piece();
	close_block();
	emit_byte(END_MARK);
	emit_byte(LINE_FEED);
	flush_output();
	if (out_file != nullptr) {
		if (!commit_output(*out_file, TOOL))
			std::exit(1);
	} else if (close(STDOUT_FILENO) == -1) {
		fail_call("close", "stdout");
	}
}

// Bytes (zeros when bytes is null) with no zero run among them to settle
// first; the pack pass's part of pack_bytes and pack_zeros.
static void
pack_run(const unsigned char *bytes, std::uint64_t n)
{
	if (bytes == nullptr) {
		st.zero_run += n;
		return;
	}
	while (n > 0) {
		std::size_t zeros = count_zeros(bytes, std::size_t(n));
		st.zero_run += zeros;
		bytes += zeros;
		n -= zeros;
		if (n == 0)
			break;
		if (st.zero_run > 0)
			settle_zero_run(0);
		std::size_t data = data_span(bytes, std::size_t(n));
		put_data(bytes, data);
		bytes += data;
		n -= data;
	}
}

[[noreturn]] static void
out_of_memory()
{
	std::fprintf(stderr, "%s: out of memory for the map of addresses given\n", TOOL);
	if (out_file != nullptr)
		discard_output(*out_file);
	std::exit(1);
}

// A place kept past the reader's call: the section name copied.
static piece_place
keep_place(const piece_place &p, std::uint64_t offset, int slot)
{
	piece_place kept = p;
	if (p.line != 0)
		kept.data_column = p.data_column + 2 * offset;
	if (p.section != nullptr) {
		std::snprintf(section_names[slot], sizeof section_names[slot], "%s", p.section);
		kept.section = section_names[slot];
	}
	return kept;
}

// The first value at each address given twice is kept; a later one that
// differs is the conflict (the first one found, in input order).
static void
compare_values(const unsigned char *bytes, std::uint64_t at, std::uint64_t n,
    std::uint64_t offset)
{
	for (std::uint64_t a = bits_next(twice, at, at + n); a < at + n;
	    a = bits_next(twice, a + 1, at + n)) {
		if (value_pages == nullptr && (value_pages = static_cast<value_page **>(
		    std::calloc(ADDRESS_PAGES, sizeof *value_pages))) == nullptr)
			out_of_memory();
		value_page *&page = value_pages[a >> ADDRESS_PAGE_BITS];
		if (page == nullptr) {
			if ((page = static_cast<value_page *>(std::calloc(1, sizeof *page))) == nullptr)
				out_of_memory();
			value_page_count++;
		}
		unsigned slot = unsigned(a & ((1u << ADDRESS_PAGE_BITS) - 1));
		unsigned char value = bytes != nullptr ? bytes[a - at] : 0;
		std::uint64_t bit = 1ull << (slot % 64);
		if ((page->seen[slot / 64] & bit) == 0) {
			page->seen[slot / 64] |= bit;
			page->value[slot] = value;
		} else if (page->value[slot] != value && !found.conflict) {
			found.conflict = true;
			found.conflict_addr = a - std::uint64_t(settings.change);
			found.first_value = page->value[slot];
			found.later_value = value;
			found.conflict_place = keep_place(in.place, offset + (a - at), 1);
		}
	}
}

void
pack_setup(const pack_settings &s, output_file *file)
{
	settings = s;
	out_file = file;
	found = {};
	found.in_order = true;
	found.lowest = ~0ull;
	bits_clear(given);
	bits_clear(twice);
	for (std::size_t i = 0; value_page_count > 0; i++) {
		if (value_pages[i] != nullptr) {
			std::free(value_pages[i]);
			value_page_count--;
		}
	}
	std::free(value_pages);
	value_pages = nullptr;
}

void
pack_begin(pack_pass p)
{
	pass = p;
	out_len = 0;
	st = {};
	in = {};
	in.locate = found.conflict_addr + std::uint64_t(settings.change);
}

const pack_findings &
pack_found()
{
	return found;
}

const char *
pack_piece(std::uint64_t addr, const piece_place &place)
{
	static char why[160];
	std::uint64_t at = addr + std::uint64_t(settings.change);

	if ((settings.change < 0 && addr < std::uint64_t(-settings.change)) ||
	    (settings.change > 0 && at < addr) || at >= ADDRESS_LIMIT) {
		std::snprintf(why, sizeof why, "address 0x%llX moved by %lld lies outside "
		    "0..0xFFFFFFFF", static_cast<unsigned long long>(addr),
		    static_cast<long long>(settings.change));
		return why;
	}
	in.next = addr;
	in.place = place;
	in.fresh = true;
	return nullptr;
}

// The first byte kept of a reader's piece, or of what the crop range
// leaves of it, at load address at: a piece of the image begins there,
// unless it runs on from the one before.
static void
start_piece(std::uint64_t at, std::uint64_t in_addr)
{
	switch (pass) {
	case pack_pass::SCAN:
		if (at < in.high_water)
			found.in_order = false;
		if (in_addr > found.highest_start || found.bytes == 0)
			found.highest_start = in_addr;
		if (at > ADDR_MAX && !found.beyond) {
			found.beyond = true;
			found.beyond_addr = in_addr;
			found.beyond_place = keep_place(in.place, 0, 0);
		}
		break;
	case pack_pass::PACK:
		if (st.piece_started && at == st.addr + st.zero_run)
			break;
		end_piece();
		close_block();
		st.piece_started = true;
		st.addr = at;
		st.zero_run = 0;
		break;
	default:
		break;
	}
}

// n bytes of the reader's piece (zeros when bytes is null): what of them
// lies within the crop range, through the pass at hand.
static const char *
take(const unsigned char *bytes, std::uint64_t n)
{
	std::uint64_t in_start = in.next, in_end = in.next + n;
	in.next = in_end;
	std::uint64_t low = in_start > settings.crop_low ? in_start : settings.crop_low;
	std::uint64_t high = in_end < settings.crop_high ? in_end : settings.crop_high;
	if (low >= high)
		return nullptr;
	std::uint64_t skip = low - in_start, count = high - low;
	std::uint64_t at = low + std::uint64_t(settings.change);
	if (bytes != nullptr)
		bytes += skip;
	if (at + count > ADDRESS_LIMIT)
		return "the image runs on past load address 0xFFFFFFFF";
	if (in.fresh || skip > 0)
		start_piece(at, low);
	in.fresh = false;

	switch (pass) {
	case pack_pass::SCAN:
		found.bytes += count;
		found.lowest = low < found.lowest ? low : found.lowest;
		found.highest = high - 1 > found.highest ? high - 1 : found.highest;
		if (at + count > in.high_water)
			in.high_water = at + count;
		break;
	case pack_pass::MAP:
		if (!bits_add(given, at, at + count, &twice))
			out_of_memory();
		found.twice = found.twice || twice.page_count > 0;
		break;
	case pack_pass::VERIFY:
		compare_values(bytes, at, count, skip);
		break;
	case pack_pass::LOCATE:
		if (in.locate >= at && in.locate < at + count && !in.located) {
			in.located = true;
			found.first_place = keep_place(in.place, skip + (in.locate - at), 2);
		}
		break;
	case pack_pass::PACK:
		pack_run(bytes, count);
		break;
	}
	return nullptr;
}

const char *
pack_bytes(const unsigned char *bytes, std::size_t n)
{
	return take(bytes, n);
}

const char *
pack_zeros(std::uint64_t n)
{
	return take(nullptr, n);
}
