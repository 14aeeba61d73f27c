// FILE in a format other than the record file's, for --info: read by
// libflr's image readers, with the checks flrpack makes, into the image
// kept, as a record file's bytes are.
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "flrcheck.h"
#include "messages.h"

namespace {

int
take_bytes(void *user, std::uint32_t address, const unsigned char *bytes, std::size_t n)
{
	memory_image &image = *static_cast<memory_image *>(user);
	image_write(image, address, bytes, n);
	return image.failed ? 1 : 0;
}

int
take_start(void *user, std::uint32_t address)
{
	memory_image &image = *static_cast<memory_image *>(user);
	if (!image.start_given) {
		image.start_given = true;
		image.start = address;
	}
	return 0;
}

} // namespace

int
read_other_format(memory_image &image, const char *name, const ref_reading &how)
{
	const bool from_stdin = std::strcmp(name, "-") == 0;
	const char *shown = from_stdin ? "(standard input)" : name;
	int fd = STDIN_FILENO;
	if (!from_stdin && (fd = open(name, O_RDONLY | OPEN_BINARY)) == -1) {
		say_call(TOOL, "open", name);
		return 2;
	}
	flr_image_options options;
	flr_image_options_init(&options);
	options.format = how.format;
	options.change = how.change;
	options.no_end_record = how.no_end_record;
	flr_handlers handlers = FLR_HANDLERS_INIT;
	handlers.user = &image;
	handlers.bytes = take_bytes;
	handlers.start = take_start;
	flr_error error = FLR_ERROR_INIT;
	flr_status read = flr_read_image_fd(fd, shown, &options, &handlers, &error);
	if (!from_stdin)
		(void)close(fd);
	if (image.failed)
		return 2;
	if (read != FLR_OK)
		say(TOOL, "%s", error.message);
	return read == FLR_OK ? 0 : read == FLR_ERR_INPUT ? 1 : 2;
}
