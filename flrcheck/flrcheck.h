// flrcheck: the strict reader, over libflr. What the library says of a
// file is printed as reports, and the bytes it places can go to an image
// file, buffered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "address_bits.h"
#include "flr.h"
#include "output_file.h"
#include "platform.h"
#include "release_image.h"

enum class report_style { TEXT, JSON, QUIET };

// report.cpp: the reports on standard output (or standard error, when the
// image goes to standard output), as text lines or JSON Lines; main owns
// where they go and hands it to every unit that reports.
struct reports {
	report_style style = report_style::TEXT;
	std::FILE *out = stdout;
	// --info: the check's blocks and summary give way to its figures, and
	// the first JSON line carries the version of their keys.
	bool info = false;
	mutable bool version_due = false;
};
// Sets both, with a buffer for the stream.
void set_report_style(reports &r, report_style style, std::FILE *to);
void report_diagnostic(const reports &r, const char *file, const flr_diagnostic &d);
void report_block(const reports &r, const char *file, const flr_block &block);
void report_summary(const reports &r, const char *file, const flr_summary &summary);
// Flushes the reports; false (with a message) when they could not be written.
bool finish_reports(const reports &r);

// image.cpp: the memory image of one FILE, byte for byte what flrload
// leaves in out.bin, with contiguous bytes gathered into large writes.

// How a binary image is shaped, and which bytes any image keeps. A shaped
// binary is written whole, its gaps as fill bytes, from the lowest
// placed address (from_lowest) or over exactly LOW..HIGH-1 (cropped);
// only bytes at LOW <= address < HIGH are written, in every form.
struct image_shape {
	bool from_lowest = false;
	bool cropped = false;
	std::uint64_t low = 0, high = 0;
	bool filled = false;		// --gap-fill given
	unsigned char fill = 0;
};

// Bytes gathered while they are contiguous, for one write a run.
struct byte_run {
	unsigned char bytes[1 << 18];
	std::size_t len = 0;
	std::uint64_t start = 0;	// the address of bytes[0]
};

// The image, which main owns for the whole run and opens again for each
// FILE. The options set the first three; open_image sets the rest.
struct memory_image {
	image_shape shape;
	bool keep_places = false;	// --map or --compare reads where bytes lie
	bool keep_bytes = false;	// --compare reads their values too
	bool start_given = false;	// --start: the records' end gives it
	std::uint32_t start = 0;

	output_file output;		// -o
	flr_format format = FLR_FORMAT_BINARY;	// the image itself; IHEX or SREC: records
	const char *source = nullptr;	// the record file's name, for the records' header
	int fd = -1;			// where the runs go: the output, or the work file
	bool worked = false;		// the runs go to the work file, and placed says where
	bool no_output = false;		// kept for --map and --compare alone
	bool failed = false;		// a write failed; said so already
	bool streaming = false;		// written in order with write, not pwrite
	std::uint64_t stream_at = 0;	// streaming: the address the output has reached
	// When worked: the addresses placed, and what the release steps made
	// (work.fd is fd then).
	release_image work;
	std::uint64_t end = 0;		// one past the highest byte placed
	// The release steps the options ask for, or null, and --offset.
	const release_steps *release = nullptr;
	std::int64_t offset = 0;
	byte_run run;
};
inline constexpr char IMAGE_WORK_FILE[] = "the work file in TMPDIR";	// for messages

// The image at path, "-" for standard output, for the FILE named source;
// refused when it is that file, whose identity input gives (null if
// unknown). A null path keeps the image for --map and --compare without
// writing any output. False after saying why.
bool open_image(memory_image &image, const char *path, const file_identity *input,
    flr_format format, const char *source);
void image_write(memory_image &image, std::uint32_t addr, const unsigned char *bytes,
    std::size_t n);
// Writes what is gathered, so that the work file holds every byte placed:
// false if a write failed (said already).
bool image_ready(memory_image &image);
// image_output.cpp. All n bytes to the output, in order: false after
// saying why; and a write to the output that failed for why, said, the
// image marked failed.
bool image_output(memory_image &image, const unsigned char *bytes, std::size_t n);
void write_failed(memory_image &image, const char *why);
// Writes what is gathered; with keep, writes the image's form and puts it
// in place, else drops it. False on trouble, said on standard error.
bool close_image(memory_image &image, bool keep);

// image_forms.cpp: what the work file and its map become at the end. The
// placed bytes as Intel HEX or S-records; a shaped binary from where it
// starts to where it ends, placed bytes and fill. False after saying why.
bool write_record_form(memory_image &image);
bool write_shaped_binary(memory_image &image);
// The same over from..to-1 alone, to the output at hand.
bool write_records_of(memory_image &image, std::uint64_t from, std::uint64_t to);
bool write_binary_of(memory_image &image, std::uint64_t from, std::uint64_t to);

// parts.cpp: --split=SIZE and --each-block, the image in parts, each its
// own file, its name -o's with its first address in it: "app.hex" gives
// "app-08000000.hex". Each part is reported; false after saying why.
struct part_cutting {
	std::uint64_t size = 0;		// --split; 0: none
	bool each_block = false;
	const char *path = nullptr;	// -o, the parts' names made from it
};
bool write_parts(const reports &r, memory_image &image, const char *file,
    const part_cutting &cut, const file_identity *input);
void report_part(const reports &r, const char *file, const char *name, std::uint64_t address,
    std::uint64_t length);

// check.cpp: one record file, by name ("-" for standard input), its bytes
// to image when it is not null. Returns false on trouble (the file could
// not be read, memory ran out), having said why on standard error.
bool check_file(const reports &r, const char *name, memory_image *image, flr_summary &summary);

// work_file.cpp: bytes by address in a file. All n bytes at offset: false
// after saying "write(what): reason". Up to n bytes at offset: how many,
// or 0 after saying "read(what): reason".
bool write_all_at(int fd, const unsigned char *bytes, std::size_t n, std::uint64_t offset,
    const char *what);
std::size_t read_some_at(int fd, unsigned char *buf, std::size_t n, std::uint64_t offset,
    const char *what);

// n bytes at addr into run, after flush(run), which must empty it,
// wherever they do not continue it or it is full.
template <class Flush>
void
gather(byte_run &run, std::uint64_t addr, const unsigned char *bytes, std::size_t n, Flush flush)
{
	while (n > 0) {
		if (run.len > 0 && (addr != run.start + run.len || run.len == sizeof run.bytes))
			flush(run);
		if (run.len == 0)
			run.start = addr;
		std::size_t take = sizeof run.bytes - run.len;
		if (take > n)
			take = n;
		std::memcpy(run.bytes + run.len, bytes, take);
		run.len += take;
		addr += take;
		bytes += take;
		n -= take;
	}
}

// compare.cpp: the image kept against REF, read as format (its addresses
// moved by change): a flat binary against the binary image as shaped, the
// other formats byte by byte where either side places one, a zero byte of
// REF in the image's gaps the same with gaps_as_zero. Differences are
// reported; returns 0 when the two are the same, 1 when they differ, 2 on
// trouble (said on standard error).
struct ref_reading {
	flr_format format = FLR_FORMAT_BINARY;	// -I
	bool record_file = false;		// -I flr: REF is a record file too
	std::int64_t change = 0;		// --change-addresses
	bool gaps_as_zero = false;
	bool no_end_record = false;		// an Intel HEX REF may lack its end
	std::uint64_t max_diffs = 10;		// --max-diffs: the ranges listed
	const char *symbols = nullptr;		// --symbols: names for the ranges
};
int compare_image(const reports &r, memory_image &image, const char *file, const char *ref,
    const ref_reading &how);

// release.cpp: the release steps of image.release over the image read
// from file, each value stored reported; false after saying why. And the
// values of --verify checked in it, each reported: 0 when each matches, 1
// when one does not, 2 on trouble (said).
bool apply_release(const reports &r, memory_image &image, const char *file,
    const value_place *places);
int verify_values(const reports &r, memory_image &image, const char *file,
    const stored_value *values, const value_place *places, std::size_t count);
// report.cpp: a value stored, or checked (checked: against what DEST holds).
void report_value(const reports &r, const char *file, const stored_value &v,
    const value_place &at, const value_result &res, bool checked);

// map.cpp: the runs of placed bytes of the image kept, one line each with
// a bar to scale over the range they span, a long gap folded into a line
// of its own, then a row for each of ask's regions; false if the image
// could not be kept (said already).
struct info_request;
bool report_map(const reports &r, memory_image &image, const char *file, const info_request &ask);

// report.cpp, for the two above. A value of -1 is a byte not placed.
// Where a difference lies, by an ELF file's names: a function or object
// and the offset into it, and a section; either may be null.
struct named_place {
	const char *symbol = nullptr;
	std::uint64_t offset = 0;
	const char *section = nullptr;
};
void report_difference(const reports &r, const char *file, const char *ref,
    std::uint64_t address, std::uint64_t length, int file_value, int ref_value,
    const named_place *where);
void report_comparison(const reports &r, const char *file, const char *ref, std::uint64_t bytes,
    std::uint64_t ranges, std::uint64_t shown);
void report_text(const reports &r, const char *line);

// info.cpp: --info, what the image kept holds, and --region=NAME:LOW,HIGH
// (or NAME:LOW+LENGTH), parsed with why it is refused.
struct info_region {
	char name[64];
	std::uint64_t low, high;
};
struct info_request {
	const info_region *regions = nullptr;
	std::size_t region_count = 0;
};
bool parse_region(const char *text, info_region &g, char (&why)[160]);
bool report_info(const reports &r, memory_image &image, const char *file, const info_request &ask);

// A run's digests: sha256 is empty where this build has no SHA-256.
struct info_digest {
	std::uint32_t crc32 = 0;
	char sha256[65] = "";
};
struct image_figures {
	std::uint64_t lowest = 0, highest = 0;	// of the bytes placed, when there are any
	std::uint64_t bytes = 0, blocks = 0;
	info_digest digest;
};
// report.cpp, for it: a block, the whole image, a region and how much of
// it is used, and placed bytes in no region.
void report_info_block(const reports &r, const char *file, std::uint64_t address,
    std::uint64_t length, const info_digest &d);
void report_image_figures(const reports &r, const char *file, const image_figures &f,
    bool start_given, std::uint32_t start);
void report_region(const reports &r, const char *file, const info_region &g, std::uint64_t used);
void report_outside_range(const reports &r, const char *file, std::uint64_t address,
    std::uint64_t length);

// other_formats.cpp: FILE in Intel HEX, S-records, ELF or a flat binary
// (at 0), its addresses moved by how.change, into image, the start address
// it gives kept there unless --start gave one. 0 when it was read, 1 when
// it was refused, 2 on trouble; either said on standard error.
int read_other_format(memory_image &image, const char *name, const ref_reading &how);

inline constexpr char TOOL[] = "flrcheck";

// option_rules.cpp: the options as given, and the rules between them.
struct command_line {
	bool quiet = false, json = false, map = false;
	const char *image = nullptr;		// -o
	flr_format image_format = FLR_FORMAT_BINARY;	// -O
	const char *ref = nullptr;		// --compare
	bool ref_format_given = false;		// -I
	ref_reading how;
	image_shape shape;
	bool start_given = false;		// --start
	bool shaped = false;			// --pad-to, --fill, --align or --checksum
	bool verify = false;			// --verify
	bool offset_given = false;		// --offset
	bool symbols_given = false;		// --symbols
	bool info = false;			// --info
	bool regions_given = false;		// --region
	bool max_diffs_given = false;		// --max-diffs
	part_cutting cut;			// --split, --each-block
	int files = 0;				// FILE operands
	const char *first_file = nullptr;
};
// The words of the first rule the options break, in the table's order;
// null when they break none.
const char *broken_option_rule(const command_line &c);

