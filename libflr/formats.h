// The input formats, one row each: the name the tools' -I takes, and how
// each must be read. The packer's dispatch, the tools' options and the
// checks on pipes all read this one table; a new format is a row here, its
// reader (libflr/image), its case in read_input, and its help lines.
// Not installed: the tools' and the library's own.
#pragma once

#include <cstring>

#include "flr.h"

struct input_format {
	const char *name;		// as -I gives it
	flr_format format;
	bool seeks;			// read from any point: a pipe will not do
	bool read_again;		// read once per pass: a pipe is copied first
	bool output_form;		// flrcheck -O writes the image in it
};

inline constexpr input_format INPUT_FORMATS[] = {
	{"binary", FLR_FORMAT_BINARY, false, false, true},
	{"ihex", FLR_FORMAT_IHEX, false, true, true},
	{"srec", FLR_FORMAT_SREC, false, true, true},
	{"elf", FLR_FORMAT_ELF, true, false, false},
};

// The row of a format the library knows.
inline const input_format &
input_format_of(flr_format format)
{
	return INPUT_FORMATS[format];
}

// The row named name, or null.
inline const input_format *
input_format_named(const char *name)
{
	for (const input_format &f : INPUT_FORMATS)
		if (std::strcmp(f.name, name) == 0)
			return &f;
	return nullptr;
}
