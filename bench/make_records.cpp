// Writes a well-formed record file for an image of the given size:
// blocks of 4 KiB, each an address record, data records of 48 bytes and a
// check record, so that the console gets one base line per block. There
// is no end mark: the load ends with the read that finds end of input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "record_writer.h"

int
main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: %s image-bytes file.flr\n", argv[0]);
		return 2;
	}
	unsigned long size = std::strtoul(argv[1], nullptr, 0);
	if (size > 0x1000000) {
		std::fprintf(stderr, "%s: an image of at most 16 MiB fits in 24-bit addresses\n",
		    argv[0]);
		return 2;
	}
	std::FILE *out = std::fopen(argv[2], "wb");
	if (out == nullptr) {
		std::perror(argv[2]);
		return 1;
	}

	const unsigned long block = 4096, record = 48;
	unsigned seed = 1;
	std::string text = ";generated image of " + std::to_string(size) + " bytes\n";
	for (unsigned long base = 0; base < size; base += block) {
		std::string block_bytes;
		text += addr_record(std::uint32_t(base));
		for (unsigned long at = base; at < base + block && at < size; at += record) {
			std::string bytes;
			for (unsigned long i = at; i < at + record && i < base + block && i < size; i++) {
				seed = seed * 1103515245u + 12345u;
				bytes += char(seed >> 16);
			}
			text += data_record(bytes);
			block_bytes += bytes;
		}
		text += check_record(data_sum_of(block_bytes));
		if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
			std::perror(argv[2]);
			return 1;
		}
		text.clear();
	}
	if (std::fclose(out) != 0) {
		std::perror(argv[2]);
		return 1;
	}
	return 0;
}
