/*
 * Gets a disk file's identity from a path or an open descriptor, both through one handle query
 * that leaves id untouched on failure.
 */
#include <io.h>
#include <windows.h>

#include "platform.h"

// The volume's serial number and the file's index, which stat leaves out.
static bool
identify_handle(HANDLE h, file_identity &id)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
	    !GetFileInformationByHandle(h, &info) ||
	    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
		return false;
	// Widened before the shift: high 1 and low 2 give 0x100000002.
	id = {info.dwVolumeSerialNumber,
	    std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
	return true;
}

bool
identify_path(const char *path, file_identity &id)
{
	// Access 0 queries attributes without asking to read or write.
	HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	bool known = identify_handle(h, id);
	CloseHandle(h);
	return known;
}

bool
identify_fd(int fd, file_identity &id)
{
	// The descriptor still owns this handle, so it is not closed here.
	return identify_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), id);
}
