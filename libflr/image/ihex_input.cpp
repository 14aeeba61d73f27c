// Intel HEX: data records at the extended segment or linear address in
// force; the start-address records carry nothing into the image.
#include <cinttypes>
#include <climits>
#include <cstdio>

#include "formats.h"
#include "piece_sink.h"
#include "text_input.h"

enum : unsigned {
	IHEX_DATA,
	IHEX_END_OF_FILE,
	IHEX_SEGMENT_ADDRESS,
	IHEX_START_SEGMENT,
	IHEX_LINEAR_ADDRESS,
	IHEX_START_LINEAR,
};

// Columns of a record's fields: ":", count, address, type, data.
enum : unsigned { COUNT_COLUMN = 2, ADDRESS_COLUMN = 4, TYPE_COLUMN = 8, DATA_COLUMN = 10 };

constexpr record_syntax IHEX_RECORDS = {':', false, 1, 5};

bool
read_ihex(piece_sink &p, const input_file &input, int fd, int spool_fd)
{
	const char *name = input.name;
	text_record record;
	const unsigned char *const bytes = record.bytes;
	std::uint64_t base = 0;		// from the last extended address record
	bool segmented = false;		// ... which was a segment address (type 02)
	char comment[PATH_MAX + 32];

	text_input &in = p.text;
	start_text(in, fd, name, spool_fd);
	std::snprintf(comment, sizeof comment, "%s, Intel HEX", name);
	sink_comment(p, comment);
	// The count gives the data bytes; the address, type and checksum come on top.
	for (line_read read; (read = next_record(in, IHEX_RECORDS, record)) != line_read::END;) {
		if (read == line_read::BLANK)
			continue;
		const std::size_t len = record.len;
		const unsigned sum = record.sum;
		const long n = record.n;
		if (read == line_read::NOT_A_RECORD)
			return input_fault(p, name, in.line, 1, "a record starts with ':', not 0x%02X",
			    record.text[0]);
		if ((sum & 0xFF) != 0)
			return input_fault(p, name, in.line, len - 1, "checksum is 0x%02X, the record "
			    "needs 0x%02X", bytes[n - 1], (bytes[n - 1] - sum) & 0xFF);

		unsigned count = bytes[0], offset = unsigned(bytes[1]) << 8 | bytes[2];
		unsigned type = bytes[3];
		const unsigned char *data = bytes + 4;
		const piece_place place = {in.line, ADDRESS_COLUMN, DATA_COLUMN, nullptr};
		const char *why;
		switch (type) {
		case IHEX_DATA:
			// The definition wraps such a record within its segment;
			// other readers run on past it. Neither guess is safe.
			if (segmented && offset + count > 0x10000)
				return input_fault(p, name, in.line, ADDRESS_COLUMN, "the record runs past "
				    "the end of its 64 KiB segment at 0x%05" PRIX64 "; readers differ "
				    "on whether it wraps to the segment's start, so split it there",
				    base + 0x10000);
			if ((why = sink_piece(p, base + offset, place)) != nullptr)
				return input_fault(p, name, in.line, ADDRESS_COLUMN, "%s", why);
			if ((why = sink_bytes(p, data, count)) != nullptr)
				return input_fault(p, name, in.line, DATA_COLUMN, "%s", why);
			break;
		case IHEX_END_OF_FILE:
			if (count != 0)
				return input_fault(p, name, in.line, COUNT_COLUMN, "an end-of-file record "
				    "carries no bytes, not %u", count);
			return nothing_after_end(in, in.line, "end-of-file record") ||
			    keep_text_failure(p, in);
		case IHEX_SEGMENT_ADDRESS:
		case IHEX_LINEAR_ADDRESS:
			if (count != 2)
				return input_fault(p, name, in.line, COUNT_COLUMN, "an extended address "
				    "record carries 2 bytes, not %u", count);
			segmented = type == IHEX_SEGMENT_ADDRESS;
			base = std::uint64_t(unsigned(data[0]) << 8 | data[1]) << (segmented ? 4 : 16);
			break;
		case IHEX_START_SEGMENT:
		case IHEX_START_LINEAR:
			// Where a program starts: nothing of the image, but a
			// record of another length is no start address.
			if (count != 4)
				return input_fault(p, name, in.line, COUNT_COLUMN, "a start address record "
				    "carries 4 bytes, not %u", count);
			// CS:IP, or a 32-bit address.
			if (type == IHEX_START_SEGMENT)
				sink_start(p, (std::uint64_t(data[0]) << 8 | data[1]) * 16 +
				    (unsigned(data[2]) << 8 | data[3]));
			else
				sink_start(p, std::uint64_t(data[0]) << 24 | unsigned(data[1]) << 16 |
				    unsigned(data[2]) << 8 | data[3]);
			break;
		default:
			return input_fault(p, name, in.line, TYPE_COLUMN, "record type 0x%02X is not an "
			    "Intel HEX type (00 to 05)", type);
		}
	}
	if (in.failed)
		return keep_text_failure(p, in);
	if (!input.end_record_optional)
		return input_fault(p, name, in.line, 1, "the file ends without an end-of-file record "
		    "(:00000001FF); --no-end-record takes a file without one whose last line is whole");
	// Taken without its end, a file cut at a line end reads as whole; one
	// cut inside its last line is still refused.
	if (!in.line_ended && in.dos_end_line == 0)
		return input_fault(p, name, in.line, 1, "the last line has no line end: the file "
		    "may be cut short, and has no end-of-file record to say otherwise");
	return true;
}
