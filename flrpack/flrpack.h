// flrpack: an image, as a flat binary, Intel HEX, S-records or ELF, into a
// record file that flrload loads back into the same image. The readers
// hand the packer pieces of the image; the packer makes the records.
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
#include "output_file.h"

inline constexpr char TOOL[] = "flrpack";

// Where a piece stands in its input, for messages.
struct piece_place {
	std::uint64_t line = 0;		// of a text record; 0 for binary and ELF input
	std::uint64_t addr_column = 0;	// of the record's address field
	std::uint64_t data_column = 0;	// of its first data byte; each byte takes two
	const char *section = nullptr;	// of an ELF section, its name
};

struct pack_settings {
	std::int64_t change = 0;	// added to every input address
	bool overwrite = false;		// a byte given again wins over the earlier one
	std::uint64_t crop_low = 0;	// input addresses packed: crop_low <= a < crop_high
	std::uint64_t crop_high = ADDRESS_LIMIT;
};

enum class pack_pass {
	SCAN,		// ranges and order; nothing written
	MAP,		// the addresses given more than once
	VERIFY,		// their values, the first given against every later one
	LOCATE,		// the piece that first gave the address in conflict
	PACK,		// the records
};

// packer.cpp. Sets up for one input; the records go to file, or to
// standard output when file is null.
void pack_setup(const pack_settings &settings, output_file *file);
// Each pass over the input starts here, the readers called after it.
void pack_begin(pack_pass pass);
// The opening comment, after ";image ": written before the first record.
void pack_comment(const char *text);
// A piece of the image starts at input address addr, or the one before
// runs on if addr is where it ended. Null, or why the piece cannot be
// packed (to be said at the place's address column).
const char *pack_piece(std::uint64_t addr, const piece_place &place);
// Bytes of the current piece, in order. Null, or why they cannot be packed.
const char *pack_bytes(const unsigned char *bytes, std::size_t n);
const char *pack_zeros(std::uint64_t n);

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
};
const pack_findings &pack_found();

// The image's last byte, the last check record and the end mark; then
// the output is flushed and closed (a file is renamed into place).
void pack_finish();

// The readers: each reads its input from fd, named name in messages, and
// hands it to the packer; false after saying why on standard error.
bool read_binary(int fd, const char *name, std::uint32_t address, bool size_known);
// A text input read from a pipe is copied to spool_fd (not -1) as it is
// read, so that the later passes can read it again.
bool read_ihex(int fd, const char *name, int spool_fd);
bool read_srec(int fd, const char *name, int spool_fd);
// Sections whose names match a pattern of only (if any is given) and none
// of removed, as with objcopy's -j and -R.
struct section_choice {
	const char *const *only;
	std::size_t only_count;
	const char *const *removed;
	std::size_t removed_count;
};
bool read_elf(int fd, const char *name, const section_choice &choice);

enum class input_format { BINARY, IHEX, SREC, ELF };

// One input as every pass reads it: the file, rewound to where it started,
// or for a pipe the copy that the first pass made of it.
struct input_file {
	int fd = -1;
	const char *name = nullptr;
	off_t start = 0;		// -1: not seekable
	int spool_fd = -1;		// a pipe's text is copied here as it is read
	bool spooled = false;		// ... and this copy is complete
	input_format format = input_format::BINARY;
	std::uint32_t address = 0;	// of a flat binary
	section_choice choice = {};
};

// passes.cpp. Packs the input through every pass it needs, to output (a
// path) or standard output. False after saying why on standard error;
// output is then left as it was.
bool pack_input(input_file &in, const pack_settings &settings, bool cropped, const char *output,
    const struct stat &input);

// "flrpack: NAME:LINE:COLUMN: message", or "flrpack: NAME: message" for a
// line of 0, on standard error; always false, for returning.
bool input_fault(const char *name, std::uint64_t line, std::uint64_t column,
    const char *format, ...) __attribute__((format(printf, 4, 5)));

// A failed system call on a file: the operation, the file, the reason.
[[noreturn]] void fail_call(const char *operation, const char *file);
