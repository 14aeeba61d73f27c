// A stage of the image pipeline: what one pass over the inputs does with
// each piece the sink takes. The pipeline (pipeline.h) calls the stage of
// the pass at hand through this row, as a piece's first kept byte comes
// and as its bytes come, after the crop and the change of addresses; a
// stage keeps its own state in the pipeline and answers nothing: a
// failure is kept in the sink (piece_sink.h).
#pragma once

#include <cstdint>

struct image_pipeline;

// What of a reader's call reaches the stage: count bytes (zeros where
// bytes is null) at load address at, which the input gave at input
// addresses low..high, offset bytes into the reader's call.
struct stage_bytes {
	const unsigned char *bytes;
	std::uint64_t at, count;
	std::uint64_t low, high;
	std::uint64_t offset;
};

struct stage {
	const char *name;
	// A piece begins at load address at, input address in_addr; may be
	// null.
	void (*piece_start)(image_pipeline &p, std::uint64_t at, std::uint64_t in_addr);
	void (*take)(image_pipeline &p, const stage_bytes &b);
	// The stage writes records: the opening comment is written in it.
	bool writes_records;
};

// The stages, one unit each.
extern const stage scan_stage;		// stage_scan.cpp: order and reach
extern const stage read_stage;		// ... and the bytes to the caller
extern const stage map_stage;		// stage_overlaps.cpp: addresses given twice
extern const stage verify_stage;	// ... their values
extern const stage locate_stage;	// ... the place of a clash's first value
extern const stage gather_stage;	// stage_gather.cpp: the map's, and into the work image
extern const stage write_stage;		// record_file_writer.cpp: the records

// The gather's own: its work image and buffer made (false with why
// kept), and the records for the bytes gathered, in address order.
bool begin_gather(image_pipeline &p);
bool write_gathered(image_pipeline &p);
