// Writes a well-formed record file for an image of the given size:
// blocks of 4 KiB, each an address record, data records of 48 bytes and a
// check record, so that the console gets one base line per block. There
// is no end mark: the load ends with the read that finds end of input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "flrload.h"

int
main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: %s image-bytes file.flr\n", argv[0]);
		return 2;
	}
	unsigned long size = std::strtoul(argv[1], nullptr, 0);
	if (size > ADDR_MAX + 1ul) {
		std::fprintf(stderr, "%s: an image of at most 16 MiB fits in 24-bit addresses\n",
		    argv[0]);
		return 2;
	}
	std::FILE *out = std::fopen(argv[2], "wb");
	if (out == nullptr) {
		std::perror(argv[2]);
		return 1;
	}

	const unsigned long block = 4096;
	unsigned char text[MAX_RECORD_BYTES], bytes[MAX_DATA_BYTES];
	unsigned seed = 1;
	std::fprintf(out, ";generated image of %lu bytes\n", size);
	for (unsigned long base = 0; base < size; base += block) {
		std::uint32_t sum = 0;
		std::fwrite(text, 1, encode_addr_record(std::uint32_t(base), text), out);
		for (unsigned long at = base; at < base + block && at < size; at += MAX_DATA_BYTES) {
			std::size_t n = 0;
			for (unsigned long i = at; i < at + MAX_DATA_BYTES && i < base + block && i < size;
			    i++) {
				seed = seed * 1103515245u + 12345u;
				bytes[n] = (unsigned char)(seed >> 16);
				sum += bytes[n++];
			}
			std::fwrite(text, 1, encode_data_record(bytes, n, text), out);
		}
		std::fwrite(text, 1, encode_check_record(sum, text), out);
	}
	if (std::ferror(out) || std::fclose(out) != 0) {
		std::perror(argv[2]);
		return 1;
	}
	return 0;
}
