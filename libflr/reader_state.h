// What a reader holds between feeds, and the few routines that move it
// which the byte parser's loop, the whole-line path and the entry points
// share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address_bits.h"
#include "flr.h"
#include "flrload.h"

// Reads of a descriptor, large enough that a read costs little per byte.
inline constexpr std::size_t READ_SIZE = 1 << 18;

// Where the reader stands in the file being read.
struct reader_place {
	std::uint64_t offset = 0;	// of the current byte
	std::uint64_t line = 1;
	std::uint64_t line_start = 0;	// offset of the current line's first byte
	std::uint64_t lf_pair = ~0ull;	// offset at which an LF pairs with the CR before
};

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
	reader_place at;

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

// A handler said stop: none is called again, and the summary stands as it
// is now, its image as long as the bytes handed over so far make it.
void stop_reading(flr_reader &fc);

// The run handed over, if there is one; the bytes placed are counted here.
void flush_run(flr_reader &fc);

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

inline std::uint64_t
column_of(const reader_place &at)
{
	return at.offset - at.line_start + 1;
}

// A line end: LF, CR, or CR LF counted once.
inline void
advance_line(reader_place &at, unsigned char byte)
{
	at.line_start = at.offset + 1;
	if (byte == CARRIAGE_RETURN)
		at.lf_pair = at.offset + 1;
	else if (at.offset == at.lf_pair)
		return;
	at.line++;
}

// A feed's bytes through the parser, and the end of the file: the work of
// flr_reader_feed and flr_reader_finish once the call is let in.
flr_status feed_bytes(flr_reader *r, const void *bytes, std::size_t n, flr_error *error);
flr_status finish_reader(flr_reader *r, flr_summary *summary, flr_error *error);
