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

bool
find_elf_symbol(int, const char *file, const char *name, std::uint64_t &, image_failure &f)
{
	return keep_failure(f, FLR_ERR_INPUT, 0, "%s: this build reads no ELF symbols, which needs "
	    "libelf: give the address of %s as a number", file, name);
}

bool
load_elf_names(int, const char *file, elf_names &n, image_failure &f)
{
	n = {};
	return keep_failure(f, FLR_ERR_INPUT, 0, "%s: this build reads no ELF symbols, which needs "
	    "libelf", file);
}
