// flrcheck: the strict reader, over libflr. What the library says of a
// file is printed as reports, and the bytes it places can go to an image
// file, buffered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "address_bits.h"
#include "flr.h"
#include "platform.h"

enum class report_style { TEXT, JSON, QUIET };

// report.cpp: standard output (or standard error, when the image goes to
// standard output), as text lines or JSON Lines.
void set_report_style(report_style style, std::FILE *to);
void report_diagnostic(const char *file, const char *kind, std::uint64_t line,
    std::uint64_t column, const char *message);
void report_block(const char *file, const flr_block &block);
void report_summary(const char *file, const flr_summary &summary);
// Flushes the reports; false (with a message) when they could not be written.
bool finish_reports();

// image.cpp: the memory image, byte for byte what flrload leaves in out.bin,
// with contiguous bytes gathered into large writes.
// The image at path, "-" for standard output; refused when it is the
// input file, whose status input gives (null if unknown). As format
// FLR_FORMAT_IHEX or FLR_FORMAT_SREC, the placed bytes as records instead,
// with a header naming source.
bool open_image(const char *path, const file_identity *input, flr_format format,
    const char *source);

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
void set_image_shape(const image_shape &shape);
// The image kept for reading once a file is checked: with bytes, its
// values too (for --compare), else only where they lie (for --map).
// open_image with a null path then keeps it without writing any output.
void keep_image(bool bytes);
void image_write(std::uint32_t addr, const unsigned char *bytes, std::size_t n);
// The image kept, once its file is read: false if it could not be kept
// (said already). Its placed addresses, one past the highest of them, and
// up to n of its bytes from address a, placed ones only (how many, or 0
// after saying why).
bool image_ready();
const address_bits &image_places();
std::uint64_t image_end_address();
int image_work_fd();		// -1 when only the places are kept
inline constexpr char IMAGE_WORK_FILE[] = "the work file in TMPDIR";	// for messages
// Writes what is gathered; with keep, puts the image in place, else drops
// it. False on trouble, said on standard error.
bool close_image(bool keep);

// check.cpp: one record file, by name ("-" for standard input). Returns
// false on trouble (the file could not be read, memory ran out), having
// said why on standard error.
bool check_file(const char *name, bool with_image, flr_summary &summary);

// work_file.cpp: bytes by address in a file. All n bytes at offset: false
// after saying "write(what): reason". Up to n bytes at offset: how many,
// or 0 after saying "read(what): reason".
bool write_all_at(int fd, const unsigned char *bytes, std::size_t n, std::uint64_t offset,
    const char *what);
std::size_t read_some_at(int fd, unsigned char *buf, std::size_t n, std::uint64_t offset,
    const char *what);

// Bytes gathered while they are contiguous, for one write a run.
struct byte_run {
	unsigned char bytes[1 << 18];
	std::size_t len = 0;
	std::uint64_t start = 0;	// the address of bytes[0]
};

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
int compare_image(const char *file, const char *ref, flr_format format, std::int64_t change,
    bool gaps_as_zero, const image_shape &shape);

// map.cpp: the runs of placed bytes of the image kept, one line each with
// a bar to scale over the range they span; false if the image could not
// be kept (said already).
bool report_map(const char *file);

// report.cpp, for the two above. A value of -1 is a byte not placed.
void report_difference(const char *file, const char *ref, std::uint64_t address,
    std::uint64_t length, int file_value, int ref_value);
void report_comparison(const char *file, const char *ref, std::uint64_t bytes,
    std::uint64_t ranges, std::uint64_t shown);
void report_text(const char *line);

inline constexpr char TOOL[] = "flrcheck";
