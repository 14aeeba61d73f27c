// A flrpack built without libelf (a Windows build, a 32-bit test build)
// refuses ELF input, saying why and what to do instead.
#include "pack.h"

bool
read_elf(flr_packer &p, int, const char *name, const section_choice &)
{
	return input_fault(p, name, 0, 0, "this flrpack was built without ELF input, "
	    "which needs libelf: convert the file with the toolchain's objcopy -O ihex and give "
	    "-I ihex");
}
