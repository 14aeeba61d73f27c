// Why an image could not be read, packed or shaped, whoever found it: a
// reader, a stage, a release step, the record file writer or the caller's
// handlers. The first one found is kept; status FLR_OK is none.
#pragma once

#include <cstdarg>

#include "flr.h"
#include "platform.h"

struct image_failure {
	flr_status status = FLR_OK;
	char message[512];
	int sys_errno = 0;		// of a failed system call
};

// The failure, kept as the words given with status and errno unless one
// was kept before; always false, for returning.
bool keep_failure(image_failure &f, flr_status status, int sys_errno, const char *format, ...)
    PRINTF_LIKE(4, 5);
bool keep_failure_va(image_failure &f, flr_status status, int sys_errno, const char *format,
    va_list args);
