#include "caller_structs.h"

#include <cstdio>

void
set_error(flr_error *error, int sys_errno, const char *format, ...)
{
	if (error == nullptr || !caller_room(error))
		return;
	va_list args;
	va_start(args, format);
	std::vsnprintf(error->message, sizeof error->message, format, args);
	va_end(args);
	error->sys_errno = sys_errno;
}
