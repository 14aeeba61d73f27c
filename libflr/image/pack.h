// libflr's image side: an image, as a flat binary, Intel HEX, S-records or
// ELF, into a record file that flrload loads back into the same image, or
// into the caller's handler. The readers hand the packer pieces of the
// image; the packer makes the records. All of it lives in one flr_packer,
// which the caller owns; nothing prints or exits, and a failure is kept
// in the packer's message with its status.
//
// An input is read more than once: a scan first (ranges, order, what lies
// beyond 0xFFFFFF), then, only if pieces go back below bytes already given,
// a map of the addresses given twice and a comparison of their values, and
// last the pass that writes the records. So nothing is written for an input
// that is refused, and memory stays flat for an input whose pieces come in
// address order.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "address_bits.h"
#include "flr.h"
#include "flrload.h"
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

struct pack_settings {
	std::int64_t change = 0;	// added to every input address
	bool overwrite = false;		// a byte given again wins over the earlier one
	std::uint64_t crop_low = 0;	// input addresses packed: crop_low <= a < crop_high
	std::uint64_t crop_high = ADDRESS_LIMIT;
	// Zero runs of 64 bytes or more, and a piece's leading zeros, left to
	// a loader that fills gaps with zeros: the file then no longer says
	// which bytes the input gave.
	bool skip_zeros = false;
};

enum class pack_pass {
	SCAN,		// ranges and order; nothing written
	MAP,		// the addresses given more than once
	VERIFY,		// their values, the first given against every later one
	LOCATE,		// the piece that first gave the address in conflict
	PACK,		// the records
	GATHER,		// one window of load addresses, for records in address order
};

// What a scan or the later passes found, for the caller to act on.
struct pack_findings {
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
	piece_place first_place;	// of the first value, after LOCATE
	std::uint64_t locate_addr;	// the load address LOCATE looks for
};

// The reader's current piece, in input addresses.
struct reader_piece {
	std::uint64_t next;		// input address of its next byte
	piece_place place;
	bool fresh;			// none of its bytes kept yet
	std::uint64_t high_water;	// SCAN: one past the highest address given so far
	std::uint64_t last_end;		// SCAN: one past the last byte given
	std::uint64_t locate;		// LOCATE: the address sought
	bool located;
};

// The block being written: one address record, data records, a check
// record; and the zeros met since the last byte written.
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
	std::uint64_t given;		// bytes the input gave, in the crop
};

// Sections whose names match a pattern of only (if any is given) and none
// of removed, as with objcopy's -j and -R.
struct section_choice {
	const char *const *only;
	std::size_t only_count;
	const char *const *removed;
	std::size_t removed_count;
};

// One input as every pass reads it: the file, rewound to where it started,
// or for a pipe the copy that the first pass made of it.
struct input_file {
	int fd = -1;
	const char *name = nullptr;
	off_t start = 0;		// -1: not seekable
	int spool_fd = -1;		// a pipe's text is copied here as it is read
	bool spooled = false;		// ... and this copy is complete
	flr_format format = FLR_FORMAT_BINARY;
	std::uint32_t address = 0;	// of a flat binary
	// A flat binary alone is one piece from 0, the zeros below its address
	// skipped; among other inputs its piece starts at its address.
	bool among_others = false;
	section_choice choice = {};
};

// Records in address order are made a window of load addresses at a time,
// one pass over the inputs for each window that holds bytes.
inline constexpr std::uint64_t WINDOW_BYTES = 1u << 22;

// Everything one packing holds.
struct flr_packer {
	// Where the records go (PACK), or the bytes instead of records.
	flr_write_fn write = nullptr;
	void *write_user = nullptr;
	const flr_handlers *handlers = nullptr;
	unsigned char out_buf[1 << 18];
	std::size_t out_len = 0;

	pack_settings settings;
	pack_pass pass = pack_pass::SCAN;
	pack_findings found{};
	char section_names[3][256];	// for the places kept in found
	char why[160];			// pack_piece's answer

	// The addresses given, and those given more than once (MAP).
	address_bits given{}, twice{};
	// The first value given at each address given twice (VERIFY).
	address_values first_values{};

	reader_piece in{};
	block_state st{};
	const char *input_name = nullptr;	// of the input being read

	// GATHER: the bytes given in [window_low, window_low + WINDOW_BYTES),
	// made the first time records must go in address order.
	unsigned char *window = nullptr;
	std::uint64_t window_low = 0;

	// The readers' buffers.
	text_input text;
	unsigned char read_buf[1 << 18];

	// The first failure, kept: its status and its message.
	flr_status status = FLR_OK;
	char message[512];
};

// packer.cpp. Sets up for one input.
void pack_setup(flr_packer &p, const pack_settings &settings);
// Each pass over the input starts here, the readers called after it.
void pack_begin(flr_packer &p, pack_pass pass);
// The opening comment, after ";image ": written before the first record.
// One written in parts is begun, given its texts and ended; a comment
// begun already makes the readers' own comments nothing.
void pack_comment(flr_packer &p, const char *text);
void pack_comment_begin(flr_packer &p);
void pack_comment_text(flr_packer &p, const char *text);
void pack_comment_end(flr_packer &p);
// A piece of the image starts at input address addr, or the one before
// runs on if addr is where it ended. Null: what the crop keeps of it is
// moved and checked as its bytes come, by pack_bytes.
const char *pack_piece(flr_packer &p, std::uint64_t addr, const piece_place &place);
// Bytes of the current piece, in order. Null, or why they cannot be packed.
const char *pack_bytes(flr_packer &p, const unsigned char *bytes, std::size_t n);
const char *pack_zeros(flr_packer &p, std::uint64_t n);
// The image's last byte, the last check record and the end mark, all
// written out; false if the output failed.
bool pack_finish(flr_packer &p);
// Every page freed.
void pack_release(flr_packer &p);
// The records for the bytes gathered (GATHER) in the window at hand, run
// by run in address order; false after a failure.
bool pack_window(flr_packer &p);

// The readers: each reads its input from fd, named name in messages, and
// hands it to the packer; false after keeping why in the packer.
// A flat binary that can seek is read from start, where fd stood (-1: a pipe).
bool read_binary(flr_packer &p, int fd, const char *name, std::uint32_t address, off_t start,
    bool among_others);
// A text input read from a pipe is copied to spool_fd (not -1) as it is
// read, so that the later passes can read it again.
bool read_ihex(flr_packer &p, int fd, const char *name, int spool_fd);
bool read_srec(flr_packer &p, int fd, const char *name, int spool_fd);
bool read_elf(flr_packer &p, int fd, const char *name, const section_choice &choice);

// passes.cpp. Reads the inputs through every pass they need, the bytes
// of each in the order given, and packs them into one record file; false
// after keeping why in the packer. Several inputs must be files that can
// seek.
bool pack_inputs(flr_packer &p, input_file *in, std::size_t count, bool cropped);

// "NAME:LINE:COLUMN: message", or "NAME: message" for a line of 0, kept
// as the packer's failure (FLR_ERR_INPUT); always false, for returning.
bool input_fault(flr_packer &p, const char *name, std::uint64_t line, std::uint64_t column,
    const char *format, ...) PRINTF_LIKE(5, 6);

// A failed system call on a file, kept as "operation(file): reason"
// (FLR_ERR_IO), reason strerror(errno) when null; always false.
bool fail_call(flr_packer &p, const char *operation, const char *file,
    const char *reason = nullptr);

// pack_checks.cpp, for the checking passes, each over n bytes of a piece
// at load address at (input addresses low..high, offset bytes into the
// reader's piece): a piece's start and its bytes in the scan, the map of
// addresses given twice, the first values there (bytes null: zeros), and
// the place of the value a clash found first.
void scan_piece_start(flr_packer &p, std::uint64_t at, std::uint64_t in_addr);
void scan_bytes(flr_packer &p, std::uint64_t at, std::uint64_t count, std::uint64_t low,
    std::uint64_t high);
void map_bytes(flr_packer &p, std::uint64_t at, std::uint64_t count);
void compare_values(flr_packer &p, const unsigned char *bytes, std::uint64_t at, std::uint64_t n,
    std::uint64_t offset);
void locate_bytes(flr_packer &p, std::uint64_t at, std::uint64_t count, std::uint64_t offset);

// record_output.cpp, for the pack pass: the pending zero run settled at
// a piece's end, the open block closed, and n bytes (zeros when bytes is
// null) with no zero run among them to settle.
void end_piece(flr_packer &p);
void close_record_block(flr_packer &p);
void pack_run(flr_packer &p, const unsigned char *bytes, std::uint64_t n);

// The failure a text input stopped with, kept as input_fault or
// fail_call keeps it; always false.
bool keep_text_failure(flr_packer &p, const text_input &in);

// Memory ran out (FLR_ERR_NOMEM); always false.
bool out_of_memory(flr_packer &p);
