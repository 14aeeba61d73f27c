// The input formats, one row each: the name the tools' -I takes, its
// reader, and how it must be read. The pipeline, the copies of pipes and
// the tools' options, help and messages all read this one table: a new
// format is its reader unit (libflr/image) and a row here, and, for the
// C API and the tools to name it, a new flr_format value in flr.h.
// Not installed: the tools' and the library's own.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "flr.h"

struct piece_sink;
struct input_file;

// The readers, one for each row of INPUT_FORMATS (below): each reads
// the input in from fd (in.fd itself, or the copy a pipe's first pass
// made), hands it to the sink, and copies what it reads to spool_fd
// unless that is -1; false after keeping why in the sink.
bool read_binary(piece_sink &s, const input_file &in, int fd, int spool_fd);
bool read_ihex(piece_sink &s, const input_file &in, int fd, int spool_fd);
bool read_srec(piece_sink &s, const input_file &in, int fd, int spool_fd);
bool read_elf(piece_sink &s, const input_file &in, int fd, int spool_fd);
// The value of the ELF symbol name in fd (file in messages), at the
// address its section loads at: a symbol in a section that runs at one
// address and loads at another (.data in flash) is moved by the
// difference. False with why kept in f.
struct image_failure;
bool find_elf_symbol(int fd, const char *file, const char *name, std::uint64_t &value,
    image_failure &f);

// The functions and objects (with a size) and the sections of an ELF file
// at their load addresses, each list sorted by address: for naming where
// an address lies. load_elf_names fills n (emptied first), false with why
// kept in f; free_elf_names frees it; name_at finds the entry of a list
// that holds address a, the one that begins nearest below it, or null.
struct elf_name {
	std::uint64_t low, high;
	char *name;
};
struct elf_names {
	elf_name *symbols;
	std::size_t symbol_count;
	elf_name *sections;
	std::size_t section_count;
};
bool load_elf_names(int fd, const char *file, elf_names &n, image_failure &f);
void free_elf_names(elf_names &n);
const elf_name *name_at(const elf_name *list, std::size_t count, std::uint64_t a);

using input_reader = bool (*)(piece_sink &s, const input_file &in, int fd, int spool_fd);

struct input_format {
	const char *name;		// as -I gives it
	flr_format format;
	input_reader read;
	const char *kind;		// in the record file's opening comment
	bool seeks;			// read from any point: a pipe will not do
	bool read_again;		// read once per pass: a pipe is copied first
	bool output_form;		// flrcheck -O writes the image in it
	bool flat;			// bytes alone, from an address the user gives
};

inline constexpr input_format INPUT_FORMATS[] = {
	{"binary", FLR_FORMAT_BINARY, read_binary, "flat binary", false, false, true, true},
	{"ihex", FLR_FORMAT_IHEX, read_ihex, "Intel HEX", false, true, true, false},
	{"srec", FLR_FORMAT_SREC, read_srec, "S-records", false, true, true, false},
	{"elf", FLR_FORMAT_ELF, read_elf, "ELF", true, false, false, false},
};

// input_format_of finds a row by its flr_format: the rows keep the enum's
// order, one each.
constexpr bool
rows_in_enum_order()
{
	for (std::size_t i = 0; i < std::size(INPUT_FORMATS); i++)
		if (INPUT_FORMATS[i].format != static_cast<flr_format>(i))
			return false;
	return true;
}
static_assert(rows_in_enum_order(), "INPUT_FORMATS is in flr_format's order");

// The row of a format the library knows.
inline const input_format &
input_format_of(flr_format format)
{
	return INPUT_FORMATS[format];
}

// The names of the formats, from the row from on, as a sentence lists
// them ("binary, ihex, srec or elf"), or with other words between them
// ("binary|ihex|srec|elf" for a usage line): every one, or those flrcheck
// -O writes. The tools' help and messages name the formats through this.
inline std::string
format_names(bool output_forms_only = false, std::size_t from = 0, const char *between = ", ",
    const char *before_last = " or ")
{
	std::size_t left = 0;
	for (std::size_t i = from; i < std::size(INPUT_FORMATS); i++)
		left += !output_forms_only || INPUT_FORMATS[i].output_form;
	std::string text;
	for (std::size_t i = from; i < std::size(INPUT_FORMATS); i++) {
		const input_format &f = INPUT_FORMATS[i];
		if (!output_forms_only || f.output_form)
			text += (text.empty() ? "" : --left == 1 ? before_last : between) +
			    std::string(f.name);
	}
	return text;
}

// The format a tool takes when none is named: the table's first.
inline const input_format &DEFAULT_FORMAT = INPUT_FORMATS[0];

// The row named name, or null.
inline const input_format *
input_format_named(const char *name)
{
	for (const input_format &f : INPUT_FORMATS)
		if (std::strcmp(f.name, name) == 0)
			return &f;
	return nullptr;
}
