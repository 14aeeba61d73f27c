/*
 * Prepares the process, then hands over to run_loader, which never returns.
 */
#include "flrload.h"
#include "platform.h"

int
main(int argc, char **argv)
{
	ignore_size_limit_signal();
	binary_standard_streams();
	run_loader(argc, argv);
}
