#include "flrpack.h"

int
main(int argc, char **argv)
{
	run_packer(argc, argv);
}
