// write_image_byte at load addresses past the signed 32-bit offsets, in
// this process: the image is sparse, so a byte far out costs a block, not
// gigabytes. Exits 0 when every byte sits at its own offset.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "flrload.h"

static int failures;

static void
expect(bool holds, const char *what)
{
	if (!holds) {
		std::fprintf(stderr, "FAIL: %s\n", what);
		failures++;
	}
}

int
main()
{
	const char *tmp = std::getenv("TMPDIR");
	std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
	    "/far-addresses.XXXXXX";
	out_fd = mkstemp(path.data());
	if (out_fd < 0 || unlink(path.c_str()) != 0) {
		std::perror("mkstemp");
		return 2;
	}

	write_image_byte(0x5A, 0x80000000u);
	write_image_byte(0xA5, 0xFFFFFFFFu);
	write_image_byte(0x01, 0x10);

	struct stat st;
	expect(fstat(out_fd, &st) == 0, "fstat of the image");
	expect(st.st_size == 0x100000000LL, "the image is 4 GiB long");
	expect(st.st_blocks * 512LL < (1LL << 20), "the gaps take no disk space");
	const struct {
		off_t offset;
		unsigned char byte;
	} expected[] = {{0x10, 0x01}, {0x11, 0}, {0x7FFFFFFF, 0}, {0x80000000LL, 0x5A},
	    {0xFFFFFFFELL, 0}, {0xFFFFFFFFLL, 0xA5}};
	for (auto e : expected) {
		unsigned char b = 0xEE;
		char what[64];
		std::snprintf(what, sizeof what, "byte 0x%02x at offset 0x%llx", e.byte,
		    static_cast<unsigned long long>(e.offset));
		expect(pread(out_fd, &b, 1, e.offset) == 1 && b == e.byte, what);
	}
	if (failures == 0)
		std::puts("far load addresses: every byte at its own offset");
	return failures == 0 ? 0 : 1;
}
