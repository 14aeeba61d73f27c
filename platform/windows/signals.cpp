#include "platform.h"

// Windows has neither file-size limits that signal nor SIGPIPE: a write
// past either fails with its error already.
void
ignore_size_limit_signal()
{
}

void
ignore_write_signals()
{
}
