/* Preloaded into a tool: every write and pwrite takes at most
 * FLR_SHORT_WRITES bytes, as a pipe, a socket or a device interrupted
 * may, so that a writer that does not go on from where the kernel
 * stopped leaves bytes out. */
/* Both names are defined here, each for itself. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* dlsym's object pointer, as a function's: ISO C gives no cast for it. */
static void
next_call(void *fn, size_t size, const char *name)
{
	void *found = dlsym(RTLD_NEXT, name);

	memcpy(fn, &found, size);
}

static size_t
most(size_t n)
{
	const char *limit = getenv("FLR_SHORT_WRITES");
	size_t k = limit != NULL ? (size_t)strtoul(limit, NULL, 10) : 0;

	return k != 0 && n > k ? k : n;
}

ssize_t
write(int fd, const void *buf, size_t n)
{
	ssize_t (*next)(int, const void *, size_t);

	next_call(&next, sizeof next, "write");
	return next(fd, buf, most(n));
}

ssize_t
pwrite(int fd, const void *buf, size_t n, off_t offset)
{
	ssize_t (*next)(int, const void *, size_t, off_t);

	next_call(&next, sizeof next, "pwrite");
	return next(fd, buf, most(n), offset);
}

ssize_t
pwrite64(int fd, const void *buf, size_t n, off64_t offset)
{
	ssize_t (*next)(int, const void *, size_t, off64_t);

	next_call(&next, sizeof next, "pwrite64");
	return next(fd, buf, most(n), offset);
}
