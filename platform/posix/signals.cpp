/*
 * Ignores these signals so an offending write returns EFBIG or EPIPE instead.
 */
#include <csignal>

#include "platform.h"

void
ignore_size_limit_signal()
{
	(void)std::signal(SIGXFSZ, SIG_IGN);
}

void
ignore_write_signals()
{
	(void)std::signal(SIGXFSZ, SIG_IGN);
	(void)std::signal(SIGPIPE, SIG_IGN);
}
