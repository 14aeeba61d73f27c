
#include <fcntl.h>
#include <io.h>

#include "platform.h"

const char *
hold_standard_descriptors()
{
	for (int fd = 0; fd <= 2; fd++) {
		if (_get_osfhandle(fd) != -1)
			continue;
		// The lowest free descriptor is fd, since those below it are open.
		if (_open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY) == -1)
			return "NUL";
	}
	return nullptr;
}

void
binary_standard_streams()
{
	// Text mode would write 0x0A as 0D 0A and take 0x1A for the end.
	(void)_setmode(0, _O_BINARY);
	(void)_setmode(1, _O_BINARY);
	(void)_setmode(2, _O_BINARY);
}
