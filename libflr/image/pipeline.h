// The image pipeline: an image, as a flat binary, Intel HEX, S-records or
// ELF, into a record file that flrload loads back into the same image, or
// into the caller's handlers. Its order, the one flrpack(1) documents:
//
//   inputs      one reader unit per format (formats.h), each handing its
//               pieces to the sink (piece_sink.h), in input addresses
//   crop        the bytes at input addresses crop_low <= a < crop_high
//   change      every kept address moved by change, within 4 GiB
//   stage       what the pass at hand does with them (stage.h):
//                 scan      order, reach, bytes beyond 0xFFFFFF (a read:
//                           the bytes handed to the caller here)
//                 overlaps  where pieces go back below bytes given before:
//                           the addresses given twice, their values, and
//                           the place of a clash
//                 gather    where bytes beyond 0xFFFFFF come out of order:
//                           a window of load addresses at a time
//                 write     the records, --skip-zeros leaving zero runs to
//                           the loader's gaps, into the caller's writer
//
// pipeline.cpp runs the passes; image_sink.cpp takes the pieces through
// the crop and the change to the stage. Nothing is written for an input
// that is refused, and memory stays flat for an input whose pieces come
// in address order. Everything lives in one image_pipeline, which the
// caller owns; nothing prints or exits, and a failure is kept in the sink
// with its status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address_bits.h"
#include "flr.h"
#include "piece_sink.h"
#include "record_file_writer.h"
#include "stage.h"
#include "stage_gather.h"
#include "stage_overlaps.h"
#include "stage_scan.h"

struct pipeline_settings {
	std::int64_t change = 0;	// added to every input address
	bool overwrite = false;		// a byte given again wins over the earlier one
	std::uint64_t crop_low = 0;	// input addresses packed: crop_low <= a < crop_high
	std::uint64_t crop_high = ADDRESS_LIMIT;
	// Zero runs of 64 bytes or more, and a piece's leading zeros, left to
	// a loader that fills gaps with zeros: the file then no longer says
	// which bytes the input gave.
	bool skip_zeros = false;
};

// What the passes found, for the pipeline to act on.
struct pipeline_findings {
	std::uint64_t bytes;		// given within the crop range
	bool in_order;			// no piece started below a byte given before it
	std::uint64_t lowest, highest;	// input addresses of the bytes given
	std::uint64_t highest_start;	// of the pieces, as input addresses
	bool beyond;			// a piece starts past 0xFFFFFF once moved
	std::uint64_t beyond_addr;	// its input address
	piece_place beyond_place;
	bool twice;			// some address is given more than once
	bool conflict;			// ... with two different values
	std::uint64_t conflict_addr;	// input address
	unsigned char first_value, later_value;
	piece_place conflict_place;	// of the later value, its column that of the byte
	piece_place first_place;	// of the first value, after the locate pass
	std::uint64_t locate_addr;	// the load address the locate pass looks for
	// The first start address an input gives, for the opening comment.
	bool start_given;
	std::uint64_t start;
	const input_file *start_input;
};

// The places kept in the findings, each with its section name copied.
enum place_slot { BEYOND_SLOT, CONFLICT_SLOT, FIRST_SLOT, PLACE_SLOTS };

// The reader's current piece, in input addresses.
struct reader_piece {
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
	record_writer writer{};

	// What the readers hand their pieces to, and the first failure.
	piece_sink sink;
};

// pipeline.cpp. Sets up for one packing or reading, and frees every page.
void pipeline_setup(image_pipeline &p, const pipeline_settings &settings);
void pipeline_release(image_pipeline &p);
// A pass over the inputs begins with stage s.
void begin_pass(image_pipeline &p, const stage &s);
// Reads the inputs through every pass they need, the bytes of each in the
// order given, and packs them into one record file; false after keeping
// why in the sink. Several inputs must be files that can seek.
bool pack_inputs(image_pipeline &p, input_file *in, std::size_t count, bool cropped);
// The same passes but for the writing: the inputs read, their bytes
// handed to the caller's handlers in the scan; nothing packed.
bool read_inputs(image_pipeline &p, input_file *in, std::size_t count, bool cropped);

// pipe_copies.cpp. A pipe read more than once is copied to a work file
// of the library's own: a lone input's text as the first pass reads it
// (unless the caller gave a copy, spool_fd), an input among several whole
// before any pass. False with the failure kept in the sink.
bool copy_pipe_as_read(piece_sink &s, input_file &in);
bool copy_pipe_whole(piece_sink &s, input_file &in);
void close_own_copy(input_file &in);

// image_sink.cpp. A place kept past the reader's call, offset bytes into
// its piece, in slot.
piece_place keep_place(image_pipeline &p, const piece_place &place, std::uint64_t offset,
    place_slot slot);
