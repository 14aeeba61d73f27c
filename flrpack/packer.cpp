// The packer: pieces of an image into blocks of records, through one fixed
// output buffer. Zero runs are left to the loader's gaps where a new
// address record can skip them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "flrload.h"
#include "flrpack.h"

// Zero runs shorter than this cost less as data than as a new block.
static const std::uint64_t MIN_SKIPPED_ZEROS = 64;
static const std::uint64_t ADDR_LIMIT = 0x100000000ull;	// one past the last load address

static output_file *out_file;
static unsigned char out_buf[1 << 18];
static std::size_t out_len;

void
fail_call(const char *operation, const char *file)
{
	std::fprintf(stderr, "%s: %s(%s): %s\n", TOOL, operation, file, std::strerror(errno));
	if (out_file != nullptr)
		discard_output(*out_file);
	std::exit(1);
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
	std::int64_t change;		// added to every piece's address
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
pack_start(output_file *file, std::int64_t change)
{
	out_file = file;
	out_len = 0;
	st = {};
	st.change = change;
}

void
pack_comment(const char *text)
{
	if (st.commented)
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

	if (skipped > 0 && (skipped + kept >= MIN_SKIPPED_ZEROS || !st.block_open)) {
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

const char *
pack_piece(std::uint64_t addr)
{
	static char why[160];
	std::uint64_t at = addr + std::uint64_t(st.change);

	if ((st.change < 0 && addr < std::uint64_t(-st.change)) ||
	    (st.change > 0 && at < addr) || at >= ADDR_LIMIT) {
		std::snprintf(why, sizeof why, "address 0x%llx moved by %lld lies outside 0..0xFFFFFFFF",
		    static_cast<unsigned long long>(addr), static_cast<long long>(st.change));
		return why;
	}
	if (st.piece_started && at == st.addr + st.zero_run)
		return nullptr;
	if (at > ADDR_MAX) {
		std::snprintf(why, sizeof why,
		    "a piece starts at 0x%08llx, beyond the 0xFFFFFF an address record can give; "
		    "move it with --change-addresses=-0x%llx or less",
		    static_cast<unsigned long long>(at),
		    static_cast<unsigned long long>(at - (at & ADDR_MAX)));
		return why;
	}
	end_piece();
	close_block();
	st.piece_started = true;
	st.addr = at;
	st.zero_run = 0;
	return nullptr;
}

static const char *
past_the_last_address(std::uint64_t n)
{
	static char why[96];

	if (st.addr + st.zero_run + n <= ADDR_LIMIT)
		return nullptr;
	std::snprintf(why, sizeof why, "the image runs on past load address 0xFFFFFFFF");
	return why;
}

const char *
pack_zeros(std::uint64_t n)
{
	const char *why = past_the_last_address(n);
	if (why == nullptr)
		st.zero_run += n;
	return why;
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

const char *
pack_bytes(const unsigned char *bytes, std::size_t n)
{
	const char *why = past_the_last_address(n);
	if (why != nullptr)
		return why;
	while (n > 0) {
		std::size_t zeros = count_zeros(bytes, n);
		st.zero_run += zeros;
		bytes += zeros;
		n -= zeros;
		if (n == 0)
			break;
		if (st.zero_run > 0)
			settle_zero_run(0);
		std::size_t data = data_span(bytes, n);
		put_data(bytes, data);
		bytes += data;
		n -= data;
	}
	return nullptr;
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
