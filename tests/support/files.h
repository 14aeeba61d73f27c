/* Files for a test to read: bytes written to a new file, which is left
 * open for reading and writing at its start. A failure to make one ends
 * the test program with status 2, as a test that cannot start. */
#ifndef SUPPORT_FILES_H
#define SUPPORT_FILES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A file without a name (removed at once), in TMPDIR or /tmp. */
int file_of(const void *bytes, size_t n);

/* The file named path, made or emptied. */
int file_at(const char *path, const void *bytes, size_t n);

/* A new file in TMPDIR or /tmp whose name is put in path (room for
   FILE_PATH_MAX bytes); the caller removes it. */
#define FILE_PATH_MAX 4096
int named_file_of(const void *bytes, size_t n, char *path);

/* A new directory in TMPDIR or /tmp, its name put in path; the caller
   removes it. */
void scratch_directory(char *path);

#ifdef __cplusplus
}

#include <string>

inline int
file_of(const std::string &bytes)
{
	return file_of(bytes.data(), bytes.size());
}

inline int
file_at(const std::string &path, const std::string &bytes)
{
	return file_at(path.c_str(), bytes.data(), bytes.size());
}
#endif

#endif
