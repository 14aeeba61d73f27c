#ifdef __linux__
#define _GNU_SOURCE	/* memfd_create */
#else
#define _POSIX_C_SOURCE 200809L
#endif

#include "files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

static void
give_up(const char *what)
{
	perror(what);
	exit(2);
}

static void
fill(int fd, const void *bytes, size_t n, const char *what)
{
	const char *at = (const char *)bytes;

	while (n > 0) {
		ssize_t done = write(fd, at, n);
		if (done <= 0)
			give_up(what);
		at += done;
		n -= (size_t)done;
	}
	if (lseek(fd, 0, SEEK_SET) != 0)
		give_up(what);
}

static void
template_in_tmpdir(char *path, const char *name)
{
	const char *dir = getenv("TMPDIR");

	if (dir == NULL || *dir == '\0')
		dir = "/tmp";
	if ((size_t)snprintf(path, FILE_PATH_MAX, "%s/%s", dir, name) >= FILE_PATH_MAX)
		give_up("TMPDIR");
}

int
named_file_of(const void *bytes, size_t n, char *path)
{
	int fd;

	template_in_tmpdir(path, "flr-test.XXXXXX");
	if ((fd = mkstemp(path)) < 0)
		give_up("a test file");
	fill(fd, bytes, n, "a test file");
	return fd;
}

int
file_of(const void *bytes, size_t n)
{
	char path[FILE_PATH_MAX];
	int fd;

#ifdef __linux__
	/* In memory where the system has such files: the fuzz targets make
	   several for each input, and a file system's journal is slow for
	   that, above all with many workers in one directory. */
	if ((fd = memfd_create("flr-test", 0)) >= 0) {
		fill(fd, bytes, n, "a test file");
		return fd;
	}
#endif
	fd = named_file_of(bytes, n, path);

	unlink(path);
	return fd;
}

int
file_at(const char *path, const void *bytes, size_t n)
{
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

	if (fd < 0)
		give_up(path);
	fill(fd, bytes, n, path);
	return fd;
}

void
scratch_directory(char *path)
{
	template_in_tmpdir(path, "flr-test.XXXXXX");
	if (mkdtemp(path) == NULL)
		give_up("a scratch directory");
}
