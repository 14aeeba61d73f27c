// A flrpack built without libelf refuses ELF input, saying why.
#include "pack.h"

bool
read_elf(flr_packer &p, int, const char *name, const section_choice &)
{
	return input_fault(p, name, 0, 0, "this flrpack was built without ELF input");
}
