// flrcheck: the strict reader, over libflr. What the library says of a
// file is printed as reports, and the bytes it places can go to an image
// file, buffered.
#pragma once

#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

#include "flr.h"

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
bool open_image(const char *path, const struct stat *input, flr_format format,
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
void image_write(std::uint32_t addr, const unsigned char *bytes, std::size_t n);
// Writes what is gathered; with keep, puts the image in place, else drops
// it. False on trouble, said on standard error.
bool close_image(bool keep);

// check.cpp: one record file, by name ("-" for standard input). Returns
// false on trouble (the file could not be read, memory ran out), having
// said why on standard error.
bool check_file(const char *name, bool with_image, flr_summary &summary);

inline constexpr char TOOL[] = "flrcheck";
