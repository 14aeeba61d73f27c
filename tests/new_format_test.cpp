// What a new input format takes: one reader unit and one row of the
// formats table. A hex dump reader made for the purpose, with lines of
// "ADDRESS: BB BB ..." (hex, a space before each byte), is given its row
// and run through the library's pipeline as it is: the pieces it hands
// the sink are cropped, moved, checked for clashes and packed as every
// other reader's, its faults placed at its line and column, and a pipe of
// it copied for the second pass because its row says it is read again.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

#include "formats.h"
#include "pipe_copies.h"
#include "pipeline.h"
#include "support/files.h"
#include "text_input.h"

namespace {

// The reader unit: every line an address, a colon, and bytes.
bool
read_hex_dump(piece_sink &p, const input_file &input, int fd, int spool_fd)
{
	text_input &in = p.text;
	start_text(in, fd, input.name, spool_fd);
	sink_comment(p, (std::string(input.name) + ", hex dump").c_str());
	const unsigned char *text;
	std::size_t len;
	while (next_line(in, text, len)) {
		std::size_t i = 0;
		std::uint64_t address = 0;
		for (; i < len && hex_value(text[i]) >= 0 && i < 8; i++)
			address = address * 16 + unsigned(hex_value(text[i]));
		if (i == 0 || i >= len || text[i] != ':')
			return input_fault(p, input.name, in.line, i + 1, "an address and ':' start a line");
		// Each byte a piece of its own, at its own column: the pieces
		// run on, and the pipeline counts two columns a byte.
		for (i++; i < len; i += 3, address++) {
			const int high = i + 2 < len ? hex_value(text[i + 1]) : -1;
			const int low = i + 2 < len ? hex_value(text[i + 2]) : -1;
			if (text[i] != ' ' || high < 0 || low < 0)
				return input_fault(p, input.name, in.line, i + 1, "a space and two hex digits "
				    "make a byte");
			const unsigned char byte = static_cast<unsigned char>(high << 4 | low);
			const piece_place place = {in.line, 1, i + 2, nullptr};
			const char *why = sink_piece(p, address, place);
			if (why == nullptr)
				why = sink_bytes(p, &byte, 1);
			if (why != nullptr)
				return input_fault(p, input.name, in.line, i + 2, "%s", why);
		}
	}
	return !in.failed || keep_text_failure(p, in);
}

// Its row. Its flr_format is the name the C API would give it, a value
// of its own there; the pipeline reads the row alone.
constexpr input_format HEX_DUMP = {"hexdump", FLR_FORMAT_IHEX, read_hex_dump, "hex dump", false,
    true, false, false};

int
append_records(void *user, const unsigned char *bytes, std::size_t n)
{
	static_cast<std::string *>(user)->append(reinterpret_cast<const char *>(bytes), n);
	return 0;
}

struct packed {
	bool ok;
	std::string records, message;
};

// fd packed through the pipeline by the row given, as flr_pack_fd packs.
packed
pack_through(const input_format &form, int fd, const char *name, pipeline_settings settings = {})
{
	auto p = std::make_unique<image_pipeline>();
	packed out{};
	input_file in;
	in.fd = fd;
	in.name = name;
	in.form = &form;
	in.start = lseek(fd, 0, SEEK_SET);
	pipeline_setup(*p, settings);
	p->writer.write = append_records;
	p->writer.user = &out.records;
	out.ok = copy_pipe_as_read(p->sink, in) && pack_inputs(*p, &in, 1, false);
	close_own_copy(in);
	out.message = p->sink.failure.message;
	pipeline_release(*p);
	return out;
}

// The records after the opening comment.
std::string
body_of(const std::string &records)
{
	return records.substr(records.find('\n') + 1);
}

const std::string DUMP = "00000100: 11 22 33\n00000103: 44\n00002000: AA BB\n";
// The same bytes as Intel HEX, each record's checksum worked out by hand.
const std::string SAME_AS_IHEX = ":0301000011223396\n:0101030044B7\n:02200000AABB79\n:00000001FF\n";

TEST(new_format, a_reader_and_a_row_pack_as_every_format_does)
{
	const int dump = file_of(DUMP), hex = file_of(SAME_AS_IHEX);
	ASSERT_GE(dump, 0);
	ASSERT_GE(hex, 0);
	packed d = pack_through(HEX_DUMP, dump, "d.txt"), h = pack_through(*input_format_named("ihex"),
	    hex, "d.hex");
	ASSERT_TRUE(d.ok) << d.message;
	ASSERT_TRUE(h.ok) << h.message;
	EXPECT_EQ(d.records.substr(0, d.records.find('\n') + 1), ";image d.txt, hex dump\n");
	EXPECT_EQ(body_of(d.records), body_of(h.records));
	EXPECT_GT(body_of(h.records).size(), 40u) << "the records hold the bytes";

	// Moved and cropped by the pipeline, as Intel HEX is.
	pipeline_settings moved;
	moved.change = 0x10;
	moved.crop_low = 0x101;
	moved.crop_high = 0x2001;
	d = pack_through(HEX_DUMP, dump, "d.txt", moved);
	h = pack_through(*input_format_named("ihex"), hex, "d.hex", moved);
	ASSERT_TRUE(d.ok) << d.message;
	EXPECT_EQ(body_of(d.records), body_of(h.records));
	close(dump);
	close(hex);
}

TEST(new_format, its_faults_and_clashes_are_placed_and_a_pipe_is_copied)
{
	const int bad = file_of("00000100: 11 2G\n");
	packed r = pack_through(HEX_DUMP, bad, "bad.txt");
	EXPECT_FALSE(r.ok);
	EXPECT_EQ(r.message, "bad.txt:1:13: a space and two hex digits make a byte");
	EXPECT_EQ(r.records, "");
	close(bad);

	// Pieces out of order are mapped and compared in the passes after the
	// scan: the clash names both places.
	const int clash = file_of("00000100: 11 22\n00000101: 23\n");
	r = pack_through(HEX_DUMP, clash, "c.txt");
	EXPECT_FALSE(r.ok);
	EXPECT_EQ(r.message, "c.txt:2:11: address 0x00000101 is given 0x23 here and 0x22 on line 1 "
	    "(column 14); --overwrite lets the later byte win");
	close(clash);

	// Read again, by its row: from a pipe, the library copies it.
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_EQ(write(fds[1], DUMP.data(), DUMP.size()), ssize_t(DUMP.size()));
	close(fds[1]);
	const int dump = file_of(DUMP);
	packed piped = pack_through(HEX_DUMP, fds[0], "d.txt"), filed = pack_through(HEX_DUMP, dump,
	    "d.txt");
	close(fds[0]);
	close(dump);
	ASSERT_TRUE(piped.ok) << piped.message;
	EXPECT_EQ(piped.records, filed.records);
}

} // namespace
