// The command and its two files: the record file read a byte at a time,
// the memory image written a byte at a time at each byte's load address.
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "flrload.h"
#include "platform.h"

// Every 32-bit load address must be a file offset of its own; a narrower
// offset would wrap and place bytes at the wrong address.
static_assert(sizeof(off_t) >= 8, "off_t must hold any 32-bit load address");

static const char IMAGE_NAME[] = "out.bin";
static const char USAGE_TAIL[] =
    "\nCreates out.bin with a memory image of the loaded firmware\n";

int out_fd = -1;

void
write_image_byte(std::uint8_t byte, std::uint32_t addr)
{
	// Writing after a failed seek would put the byte at the wrong offset.
	if (lseek(out_fd, off_t(addr), SEEK_SET) == -1) {
		std::perror("lseek");
		std::exit(1);
	}
	if (write(out_fd, &byte, 1) != 1) {
		std::perror("write");
		std::exit(1);
	}
}

// The end of a run that read all it needed. A failed close of the image
// or a lost console line would be a failure, so neither passes as success.
[[noreturn]] static void
finish_load(int in_fd)
{
	int status = 0;

	if (close(out_fd) == -1) {
		std::perror("close(out.bin)");
		status = 1;
	}
	(void)close(in_fd);
	if (std::fflush(stdout) == EOF || std::ferror(stdout)) {
		std::perror("write(stdout)");
		status = 1;
	}
	std::exit(status);
}

void
run_loader(int argc, char **argv)
{
	int in_fd;
	unsigned char byte;
	ssize_t n;
	parser_context ctx{};

	if (const char *null_device = hold_standard_descriptors()) {
		char call[64];
		std::snprintf(call, sizeof call, "open(%s)", null_device);
		std::perror(call);
		std::exit(1);
	}
	if (argc != 2) {
		const char *name = argc > 0 && argv[0] != nullptr ? argv[0] : "(null)";

		std::fprintf(stderr, "Usage: %s firmware.flr\n", name);
		std::fwrite(USAGE_TAIL, 1, sizeof USAGE_TAIL - 1, stderr);
		std::exit(1);
	}
	if ((in_fd = open(argv[1], O_RDONLY | OPEN_BINARY)) == -1) {
		std::perror("open(firmware.flr)");
		std::exit(1);
	}
	if ((out_fd = open(IMAGE_NAME, O_WRONLY | O_CREAT | O_TRUNC | OPEN_BINARY, 0644)) == -1) {
		std::perror("open(out.bin)");
		std::exit(1);
	}
	for (;;) {
		if ((n = read(in_fd, &byte, 1)) == -1) {
			std::perror("read");
			(void)close(out_fd);
			(void)close(in_fd);
			std::exit(1);
		}
		if (n == 0 || parse_byte(ctx, byte) == parse_result::END_MARK_MET)
			finish_load(in_fd);
	}
}
