/*
 * Formats failure messages into a caller's flr_error; both other functions end in the first
 * set_error, which alone checks for null and for too small a size.
 */
#include "caller_structs.h"

#include <cstdio>

void
set_error(flr_error *error, int sys_errno, const char *format, ...)
{
	// The size accepted here reaches at least to the end of sys_errno, so both writes below stay
	// inside the caller's struct.
	if (error == nullptr || !caller_room(error))
		return;
	va_list args;
	va_start(args, format);
	std::vsnprintf(error->message, sizeof error->message, format, args);
	va_end(args);
	error->sys_errno = sys_errno;
}

void
set_error(flr_error *error, const char *message)
{
	// Passed as an argument to %s, a percent sign in message is copied as it stands.
	set_error(error, 0, "%s", message);
}

void
set_size_error(flr_error *error, const char *names, size_verdict verdict, std::size_t size,
    std::size_t ours)
{
	if (verdict == size_verdict::NEWER)
		set_error(error, 0, "%s->size is %zu, with fields set that this library (libflr %s, "
		    "whose struct has %zu bytes) does not know: the program was built with a newer "
		    "flr.h than this library; run it with a libflr at least as new as that header",
		    names, size, FLR_VERSION, ours);
	else
		set_error(error, 0, "%s->size is %zu, which no flr.h gives: set it to the sizeof the "
		    "struct (the FLR_..._INIT initialisers and flr_image_options_init do)", names, size);
}
