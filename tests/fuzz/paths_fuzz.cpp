// The reader's whole-line decoder against its byte parser, on any bytes:
// fed whole, and again in pieces whose sizes the input itself chooses,
// a reader with the decoder and one without must report the same, every
// handler call and run boundary included; any difference aborts the run.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "path_agreement.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	require(path_agreement::reading(data, size, {}, true) ==
	    path_agreement::reading(data, size, {}, false), "whole, both paths report the same");
	std::vector<std::size_t> pieces;
	for (std::size_t i = 0; i < size && i < 64; i++)
		pieces.push_back(std::size_t(data[i] % 97) + 1);
	require(path_agreement::reading(data, size, pieces, true) ==
	    path_agreement::reading(data, size, pieces, false), "in pieces, both report the same");
	return 0;
}
