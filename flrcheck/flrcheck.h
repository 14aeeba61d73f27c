// flrcheck: the strict reader. Every byte goes through flrload's own
// parser; what the parser says of it becomes a diagnostic with its place,
// and the bytes it places can go to an image file, buffered.
#pragma once

#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

enum class report_style { TEXT, JSON, QUIET };

// What is reported of one file, and where it can be written.
struct block_summary {
	std::uint64_t line;		// of its address record; 0 for the bytes before any
	std::uint32_t address;		// of its first byte, or where it stood if it placed none
	std::uint64_t length;		// bytes placed
	std::uint32_t data_sum;
	std::uint64_t checks_passed;
	std::uint64_t checks_failed;
};

struct file_summary {
	std::uint64_t errors;
	std::uint64_t notes;
	std::uint64_t image_length;
	std::uint64_t end_mark_line;	// 0: no end mark
	std::uint64_t comment_lines;
	std::uint64_t records;
};

// report.cpp: standard output (or standard error, when the image goes to
// standard output), as text lines or JSON Lines.
void set_report_style(report_style style, std::FILE *to);
void report_diagnostic(const char *file, const char *kind, std::uint64_t line,
    std::uint64_t column, const char *message);
void report_block(const char *file, const block_summary &block);
void report_summary(const char *file, const file_summary &summary);
// Flushes the reports; false (with a message) when they could not be written.
bool finish_reports();

// image.cpp: the memory image, byte for byte what flrload leaves in out.bin,
// with contiguous bytes gathered into large writes.
// The image at path, "-" for standard output; refused when it is the
// input file, whose status input gives (null if unknown).
bool open_image(const char *path, const struct stat *input);
void image_place(std::uint8_t byte, std::uint32_t addr);
// Writes what is gathered; with keep, puts the image in place, else drops
// it. False on trouble, said on standard error.
bool close_image(bool keep);

// checker.cpp: one record file, by name ("-" for standard input). Returns
// false on trouble (the file could not be read, the image not written),
// having said why on standard error.
bool check_file(const char *name, bool with_image, file_summary &summary);

// Called by the parser, through write_image_byte, for every data byte.
void place_byte(std::uint8_t byte, std::uint32_t addr);

inline constexpr char TOOL[] = "flrcheck";
