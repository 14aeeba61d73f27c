// What one packing or reading holds, every stage's state beside the
// others', owned by the caller of the pipeline (pipeline.h). The stages
// (stage.h) read and change it through the one image_pipeline they are
// handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "address_bits.h"
#include "flr.h"
#include "flrload.h"
#include "piece_sink.h"
#include "release_image.h"
#include "stage.h"

// The runs of load addresses the scan keeps while the pieces come in
// order: once one goes back below them, they go into the map and the scan
// maps every byte after them itself, so that the inputs need no pass of
// their own for the map. More runs than this, and the map gets its pass.
constexpr std::size_t SCAN_RUNS = 64;

// The scan's: every pass begins with one, which learns the inputs' order,
// their reach and whether a piece starts beyond 0xFFFFFF.
struct scan_state {
	std::uint64_t high_water;	// one past the highest load address given so far
	std::uint64_t last_end;		// one past the last byte given
	std::size_t runs;		// kept below
	std::uint64_t run_low[SCAN_RUNS], run_high[SCAN_RUNS];
	bool runs_lost;			// more came than there was room for
};

// The overlaps': where pieces go back below bytes given before them.
struct overlaps_state {
	// The addresses given, and those given more than once (map).
	address_bits given{}, twice{};
	// The first value given at each address given twice (verify), and
	// the addresses given another value after it.
	address_values first_values{};
	address_bits conflicts{};
	// The load address sought (locate), and whether it was found.
	std::uint64_t locate = 0;
	bool located = false;
};

// The gather's: the bytes given, in one pass over the inputs, into the
// work image at their addresses, so that the records can go in address
// order from there (or the release steps work on them), gathered while
// they run on; its buffer made the first time it is needed.
struct gather_state {
	release_run run;
};

// The record file writer's.
// The block being written, and the zeros met since the last byte written.
struct block_state {
	bool commented;
	bool commenting;		// the comment begun is not ended yet
	bool piece_started;
	std::uint64_t addr;		// load address of the next byte written
	bool block_open;
	std::uint32_t block_sum;	// the data sum the check record will carry
	unsigned char record[MAX_DATA_BYTES];
	std::size_t record_len;
	std::uint64_t zero_run;		// zero bytes at addr not yet written
};

struct record_writer {
	flr_write_fn write = nullptr;
	void *user = nullptr;
	unsigned char out_buf[1 << 18];
	std::size_t out_len = 0;
	block_state block{};
};

struct pipeline_settings {
	std::int64_t change = 0;	// added to every input address
	bool overwrite = false;		// a byte given again wins over the earlier one
	std::uint64_t crop_low = 0;	// input addresses packed: crop_low <= a < crop_high
	std::uint64_t crop_high = ADDRESS_LIMIT;
	// Zero runs of 64 bytes or more, and a piece's leading zeros, left to
	// a loader that fills gaps with zeros: the file then no longer says
	// which bytes the input gave.
	bool skip_zeros = false;
	// The release steps (release_steps.h), or none; with them the bytes
	// go through the work image first.
	const release_steps *release = nullptr;
	// The ELF file whose symbols the stored values may name; null: the
	// first ELF input's.
	const char *symbols = nullptr;
	// Told of every conflict (flr.h), or null.
	int (*conflict)(void *user, const flr_conflict *conflict) = nullptr;
	void *conflict_user = nullptr;
	// Told of each run of bytes the image holds (flr.h), or null.
	void (*placed)(void *user, std::uint64_t address, std::uint64_t length,
	    const char *input) = nullptr;
	void *placed_user = nullptr;
};

// What the passes found, for the pipeline to act on.
struct pipeline_findings {
	std::uint64_t bytes;		// given within the crop range
	bool in_order;			// no piece started below a byte given before it
	bool mapped;			// ... and if one did, the scan made the map
	std::uint64_t lowest, highest;	// input addresses of the bytes given
	std::uint64_t highest_start;	// of the pieces, as input addresses
	bool beyond;			// a piece starts past 0xFFFFFF once moved
	std::uint64_t beyond_addr;	// its input address
	piece_place beyond_place;
	bool twice;			// some address is given more than once
	bool conflict;			// ... with two different values
	piece_place first_place;	// of a byte sought, after the locate pass
	std::uint64_t locate_addr;	// the load address the locate pass looks for
	// The first start address an input gives, for the opening comment.
	bool start_given;
	std::uint64_t start;
	const input_file *start_input;
	bool start_conflict;		// a later start differs; told once
};

// The places kept in the findings, each with its section name copied.
enum place_slot { BEYOND_SLOT, FIRST_SLOT, PLACE_SLOTS };

// The reader's current piece, in input addresses.
struct reader_piece {
	std::uint64_t start;		// input address of its first byte
	std::uint64_t next;		// input address of its next byte
	piece_place place;
	bool fresh;			// none of its bytes kept yet
};

struct image_pipeline {
	pipeline_settings settings;
	const stage *pass = &scan_stage;	// the stage of the pass at hand
	pipeline_findings found{};
	char section_names[PLACE_SLOTS][256];
	const flr_handlers *handlers = nullptr;	// a read's
	char why[160];			// the answer to a piece's bytes

	reader_piece in{};
	std::uint64_t given_this_pass = 0;	// bytes the input gave, in the crop

	scan_state scan{};
	overlaps_state overlaps{};
	gather_state gather{};
	// Default-initialised: its buffer (256 KiB) is written before it is
	// read, and zeroing it would cost a small input more than its bytes.
	record_writer writer;

	// The image the release steps work on, and the input's own comment
	// kept from the pass that read it there.
	release_image work;
	char *kept_comment = nullptr;
	// The sums of the stored values computed as the records go out.
	struct value_feed *feed = nullptr;
	// The ranges given two values, as they are told (conflicts.cpp).
	struct conflict_list *conflicts = nullptr;

	// What the readers hand their pieces to, and the first failure.
	piece_sink sink;
};

// A place kept past the reader's call, offset bytes into its piece, its
// section's name copied into slot.
inline piece_place
keep_place(image_pipeline &p, const piece_place &place, std::uint64_t offset, place_slot slot)
{
	piece_place kept = place;
	if (place.line != 0)
		kept.data_column = place.data_column + 2 * offset;
	if (place.section != nullptr) {
		std::snprintf(p.section_names[slot], sizeof p.section_names[slot], "%s", place.section);
		kept.section = p.section_names[slot];
	}
	return kept;
}
