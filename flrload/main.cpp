#include <csignal>

#include "flrload.h"

int
main(int argc, char **argv)
{
	// A file-size limit fails the write that passes it, with its message.
	std::signal(SIGXFSZ, SIG_IGN);
	run_loader(argc, argv);
}
