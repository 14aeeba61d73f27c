// A build without libelf (a Windows build, a 32-bit test build) refuses
// ELF input, in flrpack, flrcheck and the library alike, saying why and
// what to do instead.
#include "formats.h"
#include "piece_sink.h"

bool
read_elf(piece_sink &p, const input_file &input, int, int)
{
	return input_fault(p, input.name, 0, 0, "this build reads no ELF input, which needs "
	    "libelf: convert the file with the toolchain's objcopy -O ihex and give -I ihex");
}
