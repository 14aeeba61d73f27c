// The floor under flrload: the same system calls for a well-formed file
// (one read per byte, one seek and one one-byte write per data byte) and
// no more decoding than it takes to know where the data bytes fall. No
// checksums, no hex digits, no console.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

int
main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	int in = open(argv[1], O_RDONLY);
	int out = open("out.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (in < 0 || out < 0)
		return 1;

	unsigned char byte, prev = 0, before = 0;
	unsigned remaining = 0, chars = 0;
	std::uint32_t addr = 0;
	while (read(in, &byte, 1) == 1) {
		if (before == '[' && prev == 'D') {
			remaining = byte & 0x3F;	// the length character
			chars = 0;
		} else if (byte >= 0x80 && remaining != 0 && ++chars == 4) {
			for (unsigned i = 0; i < 3 && remaining != 0; i++, remaining--) {
				unsigned char b = 0;
				if (lseek(out, off_t(addr++), SEEK_SET) == -1 || write(out, &b, 1) != 1)
					return 1;
			}
			chars = 0;
		}
		before = prev;
		prev = byte;
	}
	return close(out) == 0 && close(in) == 0 ? 0 : 1;
}
