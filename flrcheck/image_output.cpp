// The image's bytes out to -o, and a failure to write them said once.
#include "flrcheck.h"
#include "messages.h"
#include "write_all.h"

void
write_failed(memory_image &image, const char *why)
{
	say_call(TOOL, "write", image.output.path, why);
	image.failed = true;
}

bool
image_output(memory_image &image, const unsigned char *bytes, std::size_t n)
{
	if (const char *why = write_all(image.output.fd, bytes, n)) {
		write_failed(image, why);
		return false;
	}
	return true;
}
