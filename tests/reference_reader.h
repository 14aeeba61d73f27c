// A second reading of the record format, written from flr(5) and the
// loader's documented console, and sharing no code with the parser: the
// whole file at once, an element at a time, as a person reads it. The
// tests hold the parser to it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct reference_load {
	std::string console;
	// Every data byte placed, in order: (load address, value).
	std::vector<std::pair<std::uint32_t, std::uint8_t>> placed;
	bool end_mark = false;
	std::size_t read = 0;	// bytes of the file read: up to the end mark, or all
};

reference_load read_reference(const unsigned char *file, std::size_t size);

// The image a list of placed bytes leaves: as long as the highest address
// plus one, zero where nothing landed, the later byte where two did.
std::string image_of(const reference_load &load);
