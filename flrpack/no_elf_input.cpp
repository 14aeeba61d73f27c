// A flrpack built without libelf refuses ELF input, saying why.
#include <cstdio>

#include "flrpack.h"

bool
read_elf(int, const char *name)
{
	std::fprintf(stderr, "%s: %s: this flrpack was built without ELF input\n", TOOL, name);
	return false;
}
