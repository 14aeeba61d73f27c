// Intel HEX and S-record lines read both ways on any bytes (the first
// byte picks the kind, as flrpack's inputs have it): next_record and
// next_line with record_bytes must agree (line_agreement.h), with the text
// from the buffer's start and again placed so that the buffer's end cuts
// its first lines; any difference aborts the run.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "line_agreement.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size == 0)
		return 0;
	const line_agreement::record_kind kind = data[0] % 4 == 2 ? line_agreement::SREC :
	    line_agreement::IHEX;
	const std::string text(data + 1, data + size);
	require(line_agreement::disagreement(text, kind).empty(), "from the buffer's start");
	// A line of spaces that fills the buffer but for the last few bytes.
	const std::size_t left = 1 + size % 61;
	const std::string cut = std::string(65536 - left - 1, ' ') + "\n" + text;
	require(line_agreement::disagreement(cut, kind).empty(), "cut by the buffer's end");
	return 0;
}
