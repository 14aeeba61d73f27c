// Every byte given is written, zeros too; only
// the zeros below a lone flat binary's address, which no input gives, are
// left to the loader's gaps, and with skip_zeros the long zero runs as
// well.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>


#include "flrload.h"
#include "image_pipeline.h"
#include "record_file_writer.h"
#include "wide_words.h"

// Zero runs shorter than this cost less as data than as a new block.
static const std::uint64_t MIN_SKIPPED_ZEROS = 64;

// The records so far to the caller's writer. After a failure nothing
// more is written: the packing runs to its end and reports it then.
static void
flush_output(image_pipeline &p)
{
	record_writer &w = p.writer;
	if (w.out_len > 0 && p.sink.failure.status == FLR_OK &&
	    w.write(w.user, w.out_buf, w.out_len) != 0)
		keep_failure(p.sink, FLR_ERR_OUTPUT, 0, "the records could not be written");
	p.writer.out_len = 0;
}

// Room for one record at the end of the output.
static unsigned char *
record_room(image_pipeline &p)
{
	if (p.writer.out_len + MAX_RECORD_BYTES > sizeof p.writer.out_buf)
		flush_output(p);
	return p.writer.out_buf + p.writer.out_len;
}

static void
emit_byte(image_pipeline &p, unsigned char byte)
{
	*record_room(p) = byte;
	p.writer.out_len++;
}


void
comment_begin(image_pipeline &p)
{
	if (!p.pass->writes_records || p.writer.block.commented)
		return;
	p.writer.block.commented = true;
	p.writer.block.commenting = true;
	emit_byte(p, COMMENT_START);
	for (const char *c = "image "; *c != '\0'; c++)
		emit_byte(p, static_cast<unsigned char>(*c));
}

void
comment_text(image_pipeline &p, const char *text)
{
	if (!p.writer.block.commenting)
		return;
	// The loader echoes the comment: a line end in it would end the
	// comment early and let the rest be read as records.
	for (const char *t = text; *t != '\0'; t++) {
		unsigned char c = static_cast<unsigned char>(*t);
		emit_byte(p, c == LINE_FEED || c == CARRIAGE_RETURN ? '?' : c);
	}
}

void
comment_start(image_pipeline &p, const input_file *in)
{
	const pipeline_findings &f = p.found;
	if (!f.start_given || f.start_input != in)
		return;
	char text[40];
	std::snprintf(text, sizeof text, ", start 0x%08" PRIX64, f.start);
	comment_text(p, text);
}

void
comment_end(image_pipeline &p)
{
	if (!p.writer.block.commenting)
		return;
	p.writer.block.commenting = false;
	emit_byte(p, LINE_FEED);
}

void
write_input_comment(image_pipeline &p, const char *text, const input_file *in)
{
	comment_begin(p);
	comment_text(p, text);
	comment_start(p, in);
	comment_end(p);
}

void
write_comment(image_pipeline &p, const char *text)
{
	comment_begin(p);
	comment_text(p, text);
	comment_end(p);
}

static void
flush_data_record(image_pipeline &p)
{
	if (p.writer.block.record_len == 0)
		return;
	p.writer.out_len += encode_data_record(p.writer.block.record, p.writer.block.record_len, record_room(p));
	p.writer.block.record_len = 0;
}

static void
close_record_block(image_pipeline &p)
{
	if (!p.writer.block.block_open)
		return;
	flush_data_record(p);
	p.writer.out_len += encode_check_record(p.writer.block.block_sum, record_room(p));
	p.writer.block.block_open = false;
}

// A block opens only at an address that fits an address record; beyond
// 0xFFFFFF, bytes are reached by running on from below.
static void
open_block(image_pipeline &p)
{
	p.writer.out_len += encode_addr_record(std::uint32_t(p.writer.block.addr), record_room(p));
	p.writer.block.block_open = true;
	p.writer.block.block_sum = 0;
}

// The sum of at most a record's 48 bytes: sixteen at a time where the host
// has SSE2, else eight at a time in four 16-bit lanes, which take at most
// 12 bytes each and so never carry.
static std::uint32_t
sum_of(const unsigned char *bytes, std::size_t n)
{
	std::size_t i = 0;
	std::uint32_t wide = 0;
#ifdef WIDE_WORDS
	const auto sad = [bytes](std::size_t at) {
		return byte_sums(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at)));
	};
	// A whole record's, the common case, in three steps.
	if (n == MAX_DATA_BYTES)
		return lane_sums(_mm_add_epi64(_mm_add_epi64(sad(0), sad(16)), sad(32)));
	__m128i sums = _mm_setzero_si128();
	for (; i + 16 <= n; i += 16)
		sums = _mm_add_epi64(sums, sad(i));
	wide = lane_sums(sums);
#endif
	std::uint64_t lanes = 0;
	for (; i + 8 <= n; i += 8) {
		std::uint64_t word;
		std::memcpy(&word, bytes + i, 8);
		lanes += (word & 0x00FF00FF00FF00FFull) + ((word >> 8) & 0x00FF00FF00FF00FFull);
	}
	std::uint32_t sum = wide + std::uint32_t((lanes * 0x0001000100010001ull) >> 48);
	for (; i < n; i++)
		sum += bytes[i];
	return sum;
}

// Data bytes with no zero run among them to settle, into records of 48
// bytes counted from the block's start.
static void
put_data(image_pipeline &p, const unsigned char *bytes, std::size_t n)
{
	if (!p.writer.block.block_open)
		open_block(p);
	p.writer.block.addr += n;
	while (n > 0) {
		std::size_t take = MAX_DATA_BYTES - p.writer.block.record_len;
		if (take > n)
			take = n;
		p.writer.block.block_sum += sum_of(bytes, take);
		if (p.writer.block.record_len == 0 && take == MAX_DATA_BYTES) {
			p.writer.out_len += encode_data_record(bytes, take, record_room(p));
		} else {
			std::memcpy(p.writer.block.record + p.writer.block.record_len, bytes, take);
			if ((p.writer.block.record_len += take) == MAX_DATA_BYTES)
				flush_data_record(p);
		}
		bytes += take;
		n -= take;
	}
}

// Settles the pending zero run before a byte that must be written; kept
// is how many of its last zeros must be written too (a piece's last byte,
// which gives the loaded image its length). The part of the run that a new
// address record can still skip to is left to the loader's zero gaps: the
// zeros no input gave, always; with skip_zeros, a long run, or one before
// any block is open (a piece's leading zeros). Zeros beyond 0xFFFFFF are
// written: data can only run on to them.
static void
settle_zero_run(image_pipeline &p, std::uint64_t kept)
{
	static const unsigned char zeros[MAX_DATA_BYTES] = {};
	std::uint64_t resume = p.writer.block.addr + p.writer.block.zero_run - kept;
	if (resume > ADDR_MAX)
		resume = p.writer.block.addr > ADDR_MAX ? p.writer.block.addr : ADDR_MAX;
	std::uint64_t skipped = resume - p.writer.block.addr;

	// Zeros that overwrite bytes an earlier piece gave must reach the image.
	bool overwrites = p.settings.overwrite && bits_any(p.overlaps.twice, p.writer.block.addr, resume);
	bool skippable = !p.settings.skip_zeros || skipped + kept >= MIN_SKIPPED_ZEROS ||
	    !p.writer.block.block_open;
	if (skipped > 0 && skippable && !overwrites) {
		close_record_block(p);
		p.writer.block.addr = resume;
		p.writer.block.zero_run -= skipped;
	}
	while (p.writer.block.zero_run > 0) {
		std::size_t n = p.writer.block.zero_run < MAX_DATA_BYTES ? std::size_t(p.writer.block.zero_run) : MAX_DATA_BYTES;
		p.writer.block.zero_run -= n;
		put_data(p, zeros, n);
	}
}

// Without skip_zeros the run pending holds only zeros no input gave.
static void
end_piece(image_pipeline &p)
{
	if (p.writer.block.zero_run > 0)
		settle_zero_run(p, p.settings.skip_zeros ? 1 : 0);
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

bool
write_finish(image_pipeline &p)
{
	end_piece(p);
	close_record_block(p);
	emit_byte(p, END_MARK);
	emit_byte(p, LINE_FEED);
	flush_output(p);
	return p.sink.failure.status == FLR_OK;
}

// A piece's first kept byte at load address at: a block of its own,
// unless it runs on from the piece before.
static void
start_piece(image_pipeline &p, std::uint64_t at, std::uint64_t)
{
	block_state &st = p.writer.block;
	if (st.piece_started && at == st.addr + st.zero_run)
		return;
	end_piece(p);
	close_record_block(p);
	st.piece_started = true;
	st.addr = at;
	st.zero_run = 0;
}

bool
runs_on(const image_pipeline &p, std::uint64_t address)
{
	const block_state &st = p.writer.block;
	return st.piece_started && address == st.addr + st.zero_run;
}

// Bytes (zeros when bytes is null) with no zero run among them to settle
// first.
static void
write_bytes(image_pipeline &p, const stage_bytes &b)
{
	const unsigned char *bytes = b.bytes;
	std::uint64_t n = b.count;
	if (bytes == nullptr) {
		p.writer.block.zero_run += n;
		return;
	}
	if (!p.settings.skip_zeros) {
		if (p.writer.block.zero_run > 0)
			settle_zero_run(p, 0);
		put_data(p, bytes, std::size_t(n));
		return;
	}
	while (n > 0) {
		std::size_t zeros = count_zeros(bytes, std::size_t(n));
		p.writer.block.zero_run += zeros;
		bytes += zeros;
		n -= zeros;
		if (n == 0)
			break;
		if (p.writer.block.zero_run > 0)
			settle_zero_run(p, 0);
		std::size_t data = data_span(bytes, std::size_t(n));
		put_data(p, bytes, data);
		bytes += data;
		n -= data;
	}
}

void
write_kept(image_pipeline &p, const unsigned char *bytes, std::size_t n)
{
	if (p.writer.block.zero_run > 0)
		settle_zero_run(p, 0);
	put_data(p, bytes, n);
}

const stage write_stage = {"write", start_piece, write_bytes, true};
