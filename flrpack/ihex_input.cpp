// Intel HEX: data records at the extended segment or linear address in
// force; the start-address records carry nothing into the image.
#include <cinttypes>
#include <climits>
#include <cstdio>

#include "flrpack.h"
#include "text_input.h"

enum : unsigned {
	IHEX_DATA,
	IHEX_END_OF_FILE,
	IHEX_SEGMENT_ADDRESS,
	IHEX_START_SEGMENT,
	IHEX_LINEAR_ADDRESS,
	IHEX_START_LINEAR,
};

static text_input in;

bool
read_ihex(int fd, const char *name)
{
	unsigned char bytes[MAX_RECORD_BYTES_IN];
	std::uint64_t base = 0;		// from the last extended address record
	const unsigned char *text;
	std::size_t len;
	unsigned sum;
	char comment[PATH_MAX + 32];

	start_text(in, fd, name);
	std::snprintf(comment, sizeof comment, "%s, Intel HEX", name);
	pack_comment(comment);
	while (next_line(in, text, len)) {
		if (len == 0)
			continue;
		if (text[0] != ':')
			return input_error(in, "a record starts with ':', not 0x%02X", text[0]);
		// The count gives the data bytes; the address, type and checksum come on top.
		long n = record_bytes(in, text, len, 1, 5, bytes, sum);
		if (n < 0)
			return false;
		if ((sum & 0xFF) != 0)
			return input_error(in, "checksum is 0x%02X, the record needs 0x%02X",
			    bytes[n - 1], (bytes[n - 1] - sum) & 0xFF);

		unsigned count = bytes[0], offset = unsigned(bytes[1]) << 8 | bytes[2];
		unsigned type = bytes[3];
		const unsigned char *data = bytes + 4;
		const char *why;
		switch (type) {
		case IHEX_DATA:
			if ((why = pack_piece(base + offset)) != nullptr ||
			    (why = pack_bytes(data, count)) != nullptr)
				return input_error(in, "%s", why);
			break;
		case IHEX_END_OF_FILE:
			return true;
		case IHEX_SEGMENT_ADDRESS:
		case IHEX_LINEAR_ADDRESS:
			if (count != 2)
				return input_error(in, "an extended address record carries 2 bytes, not %u",
				    count);
			base = std::uint64_t(unsigned(data[0]) << 8 | data[1]) <<
			    (type == IHEX_SEGMENT_ADDRESS ? 4 : 16);
			break;
		case IHEX_START_SEGMENT:
		case IHEX_START_LINEAR:
			break;
		default:
			return input_error(in, "record type 0x%02X is not an Intel HEX type (00 to 05)",
			    type);
		}
	}
	if (in.failed)
		return false;
	return input_error(in, "the file ends without an end-of-file record (:00000001FF)");
}
