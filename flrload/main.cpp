#include "flrload.h"

int
main(int argc, char **argv)
{
	run_loader(argc, argv);
}
