/*
 * Identifies a regular file by device and inode number, following symbolic links, so hard links
 * match too.
 */
#include <sys/stat.h>

#include "platform.h"

static bool
identify(int found, const struct stat &st, file_identity &id)
{
	// st is filled only when found is 0.
	if (found != 0 || !S_ISREG(st.st_mode))
		return false;
	id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
	return true;
}

bool
identify_path(const char *path, file_identity &id)
{
	struct stat st;
	return identify(stat(path, &st), st, id);
}

bool
identify_fd(int fd, file_identity &id)
{
	struct stat st;
	return identify(fstat(fd, &st), st, id);
}
