// What the readers hand an image to: the pieces of the image as the
// input gives them, and the input's own comment. A reader sees only this
// sink, its buffers and where it keeps a failure; the pipeline behind it
// (pipeline.h) decides what the pieces are for. The record file writer's
// own callers (flr_writer) hand it their bytes the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "flr.h"
#include "failure.h"
#include "platform.h"
#include "text_input.h"

// Where a piece stands in its input, for messages.
struct piece_place {
	std::uint64_t line = 0;		// of a text record; 0 for binary and ELF input
	std::uint64_t addr_column = 0;	// of the record's address field
	std::uint64_t data_column = 0;	// of its first data byte; each byte takes two
	const char *section = nullptr;	// of an ELF section, its name
	const char *file = nullptr;	// the input's name, where there are several
};

// Sections whose names match a pattern of only (if any is given) and none
// of removed, as with objcopy's -j and -R.
struct section_choice {
	const char *const *only;
	std::size_t only_count;
	const char *const *removed;
	std::size_t removed_count;
};

struct image_pipeline;

struct input_file;
struct input_format;

struct piece_sink {
	image_pipeline *to = nullptr;		// the pipeline the pieces go to
	const char *input_name = nullptr;	// of the input being read
	const input_file *input = nullptr;	// ... and the input itself

	// The readers' buffers.
	text_input text;
	unsigned char read_buf[1 << 18];

	// The first failure of the readers, the pipeline or the output.
	image_failure failure;
};

// A piece of the image starts at input address addr, or the one before
// runs on if addr is where it ended. Then its bytes, in order, or n zeros.
// Each answers null, or why the bytes cannot be taken.
const char *sink_piece(piece_sink &s, std::uint64_t addr, const piece_place &place);
const char *sink_bytes(piece_sink &s, const unsigned char *bytes, std::size_t n);
const char *sink_zeros(piece_sink &s, std::uint64_t n);
// The input's comment, after ";image ", for the record file's start.
void sink_comment(piece_sink &s, const char *text);
// Where the input says its program starts (an ELF entry point, an S7, S8
// or S9 record, an Intel HEX start record), as the input gives it. 0 is
// none: it is what writers put there when they know no start.
void sink_start(piece_sink &s, std::uint64_t address);

// One input as every pass reads it: the file, rewound to where it started,
// or for a pipe the copy that the first pass made of it.
struct input_file {
	int fd = -1;
	const char *name = nullptr;
	off_t start = 0;		// -1: not seekable
	int spool_fd = -1;		// a pipe's text is copied here as it is read
	bool spooled = false;		// ... and this copy is complete
	int own_copy = -1;		// the copy the library made of a pipe (pipe_copies.cpp)
	// Its row of the formats table (formats.h): its reader, and how it
	// must be read.
	const input_format *form = nullptr;
	std::uint32_t address = 0;	// of a flat binary
	// A flat binary alone is one piece from 0, the zeros below its address
	// skipped; among other inputs its piece starts at its address.
	bool among_others = false;
	section_choice choice = {};
	bool end_record_optional = false;	// Intel HEX: no end-of-file record needed
};

// The failures, each kept only if none was before; always false, for
// returning. "NAME:LINE:COLUMN: message", or "NAME: message" for a line
// of 0, is a fault of the input (FLR_ERR_INPUT).
bool input_fault(piece_sink &s, const char *name, std::uint64_t line, std::uint64_t column,
    const char *format, ...) PRINTF_LIKE(5, 6);
// A failed system call on a file, kept as "operation(file): reason"
// (FLR_ERR_IO) with its errno, reason strerror(errno) when null.
bool fail_call(piece_sink &s, const char *operation, const char *file,
    const char *reason = nullptr);
// The failure a text input stopped with, kept as one of the two above.
bool keep_text_failure(piece_sink &s, const text_input &in);
// Memory ran out (FLR_ERR_NOMEM).
bool out_of_memory(piece_sink &s);
// Any other failure, kept as the words given with status and errno.
bool keep_failure(piece_sink &s, flr_status status, int sys_errno, const char *format, ...)
    PRINTF_LIKE(4, 5);
