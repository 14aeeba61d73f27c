// The loader's record cases: record files with the console and the image
// that flrload must give for them, byte for byte. Shared by the loader's
// own tests and the checker's differential tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct record_case {
	const char *name;
	std::string input;
	std::string out;	// standard output
	std::string image;	// out.bin
};

extern const std::vector<record_case> record_cases;

// The literal bytes of the format's worked example.
extern const std::string worked_example;

// A well-formed file of three blocks broken at random (bytes replaced,
// dropped, line ends put in) from an alphabet without '?', so that a '?'
// on the console is always the loader's. Each call moves seed on.
std::string broken_record_file(unsigned &seed, int index);

// Failures name the case rather than dump its bytes.
void PrintTo(const record_case &c, std::ostream *os);
