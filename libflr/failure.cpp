/*
 * Formats a failure into an image_failure while its status is still FLR_OK; once one is kept,
 * later calls change nothing.
 */
#include "failure.h"

#include <cstdio>

bool
keep_failure_va(image_failure &f, flr_status status, int sys_errno, const char *format,
    va_list args)
{
	// A call with status FLR_OK would fill in the message yet leave the next failure free to
	// replace it.
	if (f.status != FLR_OK)
		return false;
	std::vsnprintf(f.message, sizeof f.message, format, args);
	f.status = status;
	f.sys_errno = sys_errno;
	return false;
}

bool
keep_failure(image_failure &f, flr_status status, int sys_errno, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	keep_failure_va(f, status, sys_errno, format, args);
	va_end(args);
	return false;
}
