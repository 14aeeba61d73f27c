// The words of a work file that could not be made, alike on every system.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"

void
describe_work_file_failure(char *why, std::size_t size, const char *dir, bool from_env)
{
	std::snprintf(why, size, "create(a work file in %s%s): %s", dir,
	    from_env ? ", which TMPDIR names" : "", std::strerror(errno));
}
