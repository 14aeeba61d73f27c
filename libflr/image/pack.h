// libflr's image side: an image, as a flat binary, Intel HEX, S-records or
// ELF, into a record file that flrload loads back into the same image, or
// into the caller's handler. The readers hand the pieces of the image to
// a sink (piece_sink.h); behind it, the pass at hand checks them, hands
// them to the caller (READ) or makes the records (PACK). All of it lives
// in one flr_packer, which the caller owns; nothing prints or exits, and a
// failure is kept in the sink with its status.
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
#include "piece_sink.h"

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
	READ,		// the scan, the bytes handed to the caller as they come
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
	// The first start address an input gives, for the opening comment.
	bool start_given;
	std::uint64_t start;
	const input_file *start_input;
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
	std::uint64_t given;		// bytes the input gave, in the crop, this pass
};

// Records in address order are made a window of load addresses at a time,
// one pass over the inputs for each window that holds bytes.
inline constexpr std::uint64_t WINDOW_BYTES = 1u << 22;

// Everything one packing holds.
struct flr_packer {
	// Where the records go (PACK), or the bytes (READ).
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

	// GATHER: the bytes given in [window_low, window_low + WINDOW_BYTES),
	// made the first time records must go in address order.
	unsigned char *window = nullptr;
	std::uint64_t window_low = 0;

	// What the readers hand their pieces to, and the first failure.
	piece_sink sink;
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
// ", start 0x..." when in is the input that gave the first start address.
void pack_comment_start(flr_packer &p, const input_file *in);
void pack_comment_end(flr_packer &p);
// A piece of the image starts at input address addr, or the one before
// runs on if addr is where it ended. Null: what the crop keeps of it is
// moved and checked as its bytes come, by pack_bytes. The readers reach
// them through their sink, the writer directly.
const char *pack_piece(flr_packer &p, std::uint64_t addr, const piece_place &place);
// Bytes of the current piece, in order. Null, or why they cannot be packed.
const char *pack_bytes(flr_packer &p, const unsigned char *bytes, std::size_t n);
// The image's last byte, the last check record and the end mark, all
// written out; false if the output failed.
bool pack_finish(flr_packer &p);
// Every page freed.
void pack_release(flr_packer &p);
// The records for the bytes gathered (GATHER) in the window at hand, run
// by run in address order; false after a failure.
bool pack_window(flr_packer &p);

// passes.cpp. Reads the inputs through every pass they need, the bytes
// of each in the order given, and packs them into one record file; false
// after keeping why in the packer. Several inputs must be files that can
// seek.
bool pack_inputs(flr_packer &p, input_file *in, std::size_t count, bool cropped);
// The same passes but for the last: the inputs read, their bytes handed to
// the caller's handlers in the scan; nothing packed.
bool read_inputs(flr_packer &p, input_file *in, std::size_t count, bool cropped);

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
