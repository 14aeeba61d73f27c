// The line-oriented inputs, Intel HEX and S-records: lines read through a
// fixed buffer, and the hex digit pairs they are made of.
#pragma once

#include <cstddef>
#include <cstdint>

struct text_input {
	int fd;
	const char *name;
	std::uint64_t line = 0;		// of the line last returned, from 1
	unsigned char buf[1 << 16];
	std::size_t start = 0, end = 0;
	bool at_end = false;
};

// The next line, without its line end (LF or CR LF). False at the end of
// the input; a line that does not fit the buffer, or a failed read, ends
// the process with a message.
bool next_line(text_input &in, const unsigned char *&text, std::size_t &len);

// The bytes of text's hex digit pairs into bytes (room for len / 2);
// the count, or -1 with the 1-based column of the first bad character.
long decode_hex_pairs(const unsigned char *text, std::size_t len, unsigned char *bytes,
    std::size_t &bad_column);

// "NAME:LINE: message" on standard error; always false, for returning.
bool input_error(const text_input &in, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
