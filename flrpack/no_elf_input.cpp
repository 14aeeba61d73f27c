// A flrpack built without libelf refuses ELF input, saying why.
#include "flrpack.h"

bool
read_elf(int, const char *name, const section_choice &)
{
	return input_fault(name, 0, 0, "this flrpack was built without ELF input");
}
