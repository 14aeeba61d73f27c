// Motorola S-records: S1, S2 and S3 data with 16-, 24- and 32-bit
// addresses, the S0 header's text into the opening comment, the S5 and S6
// counts checked, and S7, S8 or S9 (or the end of the file) to end.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "formats.h"
#include "piece_sink.h"
#include "text_input.h"

// Columns of a record's fields: "S", type, count, address, then data.
enum : unsigned { TYPE_COLUMN = 2, COUNT_COLUMN = 3, ADDRESS_COLUMN = 5 };

constexpr record_syntax SREC_RECORDS = {'S', true, 2, 1};

bool
read_srec(piece_sink &p, const input_file &input, int fd, int spool_fd)
{
	const char *name = input.name;
	text_record record;
	const unsigned char *const bytes = record.bytes;
	std::uint64_t data_records = 0;
	char comment[PATH_MAX + 300];

	text_input &in = p.text;
	start_text(in, fd, name, spool_fd);
	std::snprintf(comment, sizeof comment, "%s, S-records", name);
	// The count gives the bytes after it: address, data and checksum.
	for (line_read read; (read = next_record(in, SREC_RECORDS, record)) != line_read::END;) {
		if (read == line_read::BLANK)
			continue;
		if (read == line_read::NOT_A_RECORD)
			return input_fault(p, name, in.line, 1, "a record starts with S and a type digit");
		const std::size_t len = record.len;
		const unsigned sum = record.sum;
		const long n = record.n;
		if ((sum & 0xFF) != 0xFF)
			return input_fault(p, name, in.line, len - 1, "checksum is 0x%02X, the record "
			    "needs 0x%02X", bytes[n - 1], (0xFF - (sum - bytes[n - 1])) & 0xFF);

		int type = record.text[1] - '0';
		// Address bytes by type: S0, S1, S5 and S9 two; S2, S6 and S8
		// three; S3 and S7 four.
		static const unsigned address_size[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
		unsigned asize = address_size[type];
		if (type == 4)
			return input_fault(p, name, in.line, TYPE_COLUMN, "S4 is not a record type");
		if (unsigned(n) < 1 + asize + 1)
			return input_fault(p, name, in.line, COUNT_COLUMN, "an S%d record has %u address "
			    "bytes", type, asize);
		std::uint64_t address = 0;
		for (unsigned i = 0; i < asize; i++)
			address = address << 8 | bytes[1 + i];
		const unsigned char *data = bytes + 1 + asize;
		std::size_t count = std::size_t(n) - 2 - asize;
		const piece_place place = {in.line, ADDRESS_COLUMN, ADDRESS_COLUMN + 2 * asize,
		    nullptr};
		const char *why;
		// A count or termination record has nothing after its address:
		// bytes there would be given and then dropped.
		if (type >= 5 && count > 0)
			return input_fault(p, name, in.line, COUNT_COLUMN, "an S%d record carries its %u "
			    "address bytes alone, not %zu more", type, asize, count);

		switch (type) {
		case 0: {
			// The headers' texts, as much of them as the comment holds.
			std::size_t at = std::strlen(comment);
			if (count > 0 && data_records == 0 && at + 3 < sizeof comment) {
				comment[at++] = ':';
				comment[at++] = ' ';
			}
			for (std::size_t i = 0; i < count && data_records == 0 &&
			    at + 1 < sizeof comment; i++)
				comment[at++] = data[i] == '\0' ? '?' : char(data[i]);
			comment[at] = '\0';
			break;
		}
		case 1:
		case 2:
		case 3:
			sink_comment(p, comment);
			data_records++;
			if ((why = sink_piece(p, address, place)) != nullptr)
				return input_fault(p, name, in.line, ADDRESS_COLUMN, "%s", why);
			if ((why = sink_bytes(p, data, count)) != nullptr)
				return input_fault(p, name, in.line, place.data_column, "%s", why);
			break;
		case 5:
		case 6:
			if (address != data_records)
				return input_fault(p, name, in.line, ADDRESS_COLUMN, "the count record gives "
				    "%" PRIu64 " data record%s, %" PRIu64 " came before it", address,
				    address == 1 ? "" : "s", data_records);
			break;
		default:
			sink_start(p, address);
			sink_comment(p, comment);
			return nothing_after_end(in, in.line, "termination record") ||
			    keep_text_failure(p, in);
		}
	}
	if (in.failed)
		return keep_text_failure(p, in);
	// Writers that know no start address leave the termination record out.
	sink_comment(p, comment);
	return true;
}
