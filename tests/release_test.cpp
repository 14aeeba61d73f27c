// The release steps as the tools run them: fills, pads, alignment and
// stored values, the same bytes in every output form and by either tool,
// each rule's refusal in its words, and the values against the peers and
// against references written here. Expected images are worked by hand
// from the fixture; no expected byte comes from the tools under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "seeded_random.h"
#include "support/tool_harness.h"

namespace {

using image_map = std::map<std::uint32_t, unsigned char>;

unsigned
hex_digit(char c)
{
	return c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
}

unsigned
hex_at(const std::string &line, std::size_t i, std::size_t digits)
{
	unsigned v = 0;
	for (std::size_t k = 0; k < digits; k++)
		v = v << 4 | hex_digit(line[i + k]);
	return v;
}

// The bytes an Intel HEX text places (types 00, 04 and 01 only), each
// address once: a second byte at an address is a fault here.
testing::AssertionResult
read_ihex(const std::string &text, image_map &m)
{
	m.clear();
	std::uint32_t upper = 0;
	std::size_t at = 0;
	while (at < text.size()) {
		std::size_t end = text.find('\n', at);
		std::string line = text.substr(at, end - at);
		at = end == std::string::npos ? text.size() : end + 1;
		if (line.empty() || line[0] != ':')
			return testing::AssertionFailure() << "not a record: " << line;
		unsigned n = hex_at(line, 1, 2), offset = hex_at(line, 3, 4), type = hex_at(line, 7, 2);
		if (type == 4)
			upper = hex_at(line, 9, 4) << 16;
		if (type == 0)
			for (unsigned i = 0; i < n; i++) {
				std::uint32_t a = upper + offset + i;
				if (!m.emplace(a, static_cast<unsigned char>(hex_at(line, 9 + 2 * i, 2))).second)
					return testing::AssertionFailure() << "placed twice: " << a;
			}
	}
	return testing::AssertionSuccess();
}

testing::AssertionResult
read_srec(const std::string &text, image_map &m)
{
	m.clear();
	std::size_t at = 0;
	while (at < text.size()) {
		std::size_t end = text.find('\n', at);
		std::string line = text.substr(at, end - at);
		at = end == std::string::npos ? text.size() : end + 1;
		if (line.size() < 4 || line[0] != 'S')
			return testing::AssertionFailure() << "not a record: " << line;
		unsigned type = unsigned(line[1] - '0'), count = hex_at(line, 2, 2);
		if (type < 1 || type > 3)
			continue;
		unsigned width = type + 1;
		std::uint32_t addr = hex_at(line, 4, 2 * width);
		for (unsigned i = 0; i + width + 1 < count; i++)
			if (!m.emplace(addr + i, static_cast<unsigned char>(hex_at(line, 4 + 2 * (width + i), 2)))
			    .second)
				return testing::AssertionFailure() << "placed twice: " << addr + i;
	}
	return testing::AssertionSuccess();
}

void
place(image_map &m, std::uint32_t at, const std::string &bytes)
{
	for (std::size_t i = 0; i < bytes.size(); i++)
		m[at + std::uint32_t(i)] = static_cast<unsigned char>(bytes[i]);
}

void
place_run(image_map &m, std::uint32_t low, std::uint32_t high, unsigned char byte)
{
	for (std::uint32_t a = low; a < high; a++)
		m[a] = byte;
}

// An image as flrload's out.bin holds it: from 0, gaps as zeros.
std::string
as_binary(const image_map &m)
{
	std::string b;
	for (const auto &[a, v] : m) {
		if (b.size() <= a)
			b.resize(a + 1, '\0');
		b[a] = static_cast<char>(v);
	}
	return b;
}

std::string
describe(const image_map &m)
{
	std::string s;
	char buf[32];
	for (const auto &[a, v] : m) {
		std::snprintf(buf, sizeof buf, "%04X:%02X ", a, v);
		s += buf;
	}
	return s;
}

// CRC-32/ISO-HDLC a bit at a time, and the plain sum.
std::uint32_t
crc32_reference(const std::string &bytes)
{
	std::uint32_t crc = 0xFFFFFFFF;
	for (unsigned char c : bytes) {
		crc ^= c;
		for (int k = 0; k < 8; k++)
			crc = crc & 1 ? crc >> 1 ^ 0xEDB88320 : crc >> 1;
	}
	return ~crc;
}

unsigned
sum_of(const std::string &bytes)
{
	unsigned s = 0;
	for (unsigned char c : bytes)
		s += c;
	return s;
}

std::string
le32(std::uint32_t v)
{
	return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string
be32(std::uint32_t v)
{
	return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string
ihex_of(const std::vector<std::pair<std::uint32_t, std::string>> &blocks)
{
	std::string text;
	for (const auto &[at, bytes] : blocks)
		text += ihex_record(0, at, bytes);
	return text + ihex_record(1, 0, "");
}

// The fixture: A at 0x00, B at 0x10, C at 0x25.
struct three_blocks {
	std::string a = pattern_bytes(11, 5), b = pattern_bytes(12, 3), c = pattern_bytes(13, 2);

	image_map given() const
	{
		image_map m;
		place(m, 0x00, a);
		place(m, 0x10, b);
		place(m, 0x25, c);
		return m;
	}
	void put(const scratch_dir &dir) const
	{
		dir.put("in.hex", ihex_of({{0x00, a}, {0x10, b}, {0x25, c}}));
	}
};

struct release_case {
	const char *name;
	std::vector<std::string> options;
	image_map expected;
};

std::vector<release_case>
release_cases(const three_blocks &f)
{
	std::vector<release_case> cases;
	image_map m;

	m = f.given();
	place_run(m, 0x05, 0x10, 0xFF);
	place_run(m, 0x13, 0x25, 0xFF);
	cases.push_back({"gap_fill", {"--gap-fill=0xFF"}, m});

	m = f.given();
	place_run(m, 0x27, 0x30, 0x00);
	cases.push_back({"pad_to_with_zeros", {"--pad-to=0x30"}, m});

	m = f.given();
	place_run(m, 0x05, 0x10, 0xEE);
	place_run(m, 0x13, 0x25, 0xEE);
	place_run(m, 0x27, 0x30, 0xEE);
	cases.push_back({"pad_to_with_gap_fill", {"--pad-to=48", "--gap-fill=238"}, m});

	m = f.given();
	place_run(m, 0x0A, 0x10, 0xAA);
	cases.push_back({"fill_range_around_given_bytes", {"--fill=0xAA:0x0A,0x12"}, m});

	m = f.given();
	place_run(m, 0x05, 0x08, 0xFF);
	place_run(m, 0x13, 0x18, 0xFF);
	place_run(m, 0x20, 0x25, 0xFF);
	place_run(m, 0x27, 0x28, 0xFF);
	cases.push_back({"align_keeps_the_gaps", {"--align=8"}, m});

	// The fill's block is aligned too, and zeros made are bytes.
	m = f.given();
	place_run(m, 0x05, 0x10, 0x00);
	place_run(m, 0x13, 0x25, 0x00);
	place_run(m, 0x27, 0x30, 0x00);
	place_run(m, 0x30, 0x34, 0x11);
	place_run(m, 0x34, 0x40, 0x00);
	cases.push_back({"fill_then_align", {"--align=16:0", "--fill=0x11:0x30+4"}, m});

	m = f.given();
	m[0x08] = static_cast<unsigned char>(sum_of(f.a));
	cases.push_back({"sum_in_a_gap", {"--checksum=sum8:0,5@8"}, m});

	// A CRC over filled bytes, either byte order, after the range.
	m = f.given();
	place_run(m, 0x05, 0x10, 0xFF);
	place_run(m, 0x13, 0x25, 0xFF);
	std::string filled = as_binary(m);
	image_map le = m, be = m;
	place(le, 0x28, le32(crc32_reference(filled)));
	place(be, 0x28, be32(crc32_reference(filled)));
	cases.push_back({"crc_over_a_fill", {"--gap-fill=0xFF",
	    "--checksum=CRC-32/ISO-HDLC:0,0x27@0x28"}, le});
	cases.push_back({"crc_big_endian", {"--gap-fill=0xFF",
	    "--checksum=crc-32:0+0x27@0x28:be"}, be});

	// A stored value wins over a fill; a later value sees an earlier one.
	m = f.given();
	place_run(m, 0x05, 0x10, 0xFF);
	place_run(m, 0x13, 0x25, 0xFF);
	m[0x08] = static_cast<unsigned char>(sum_of(f.b));
	m[0x30] = static_cast<unsigned char>(sum_of(as_binary(m).substr(0, 0x27)));
	cases.push_back({"values_in_order_over_a_fill", {"--gap-fill=0xFF",
	    "--checksum=sum8:0x10,0x13@0x08", "--checksum=sum8:0,0x27@0x30"}, m});
	return cases;
}

// The record file's bytes, read back as Intel HEX and S-records, and as
// flrload loads it.
void
expect_record_file(const scratch_dir &dir, const std::string &flr, const image_map &expected)
{
	dir.put("r.flr", flr);
	for (const char *form : {"ihex", "srec"}) {
		tool_result r = check(dir, {"-q", "-O", form, "-o", "r.out", "r.flr"});
		ASSERT_EQ(r.status, 0) << r.err;
		image_map got;
		ASSERT_TRUE(std::string(form) == "ihex" ? read_ihex(dir.get("r.out"), got) :
		    read_srec(dir.get("r.out"), got));
		EXPECT_EQ(describe(got), describe(expected)) << form;
	}
	tool_result loaded = load(dir, flr);
	ASSERT_EQ(loaded.status, 0) << loaded.err;
	EXPECT_EQ(dir.get("out.bin"), as_binary(expected));
}

} // namespace

// Each step, by flrpack (with and without --skip-zeros) into the record
// file and by flrcheck from a plain one, in each form: the same bytes at
// the same addresses, none more.
TEST(release, every_step_in_every_form_by_either_tool)
{
	three_blocks f;
	scratch_dir dir;
	f.put(dir);
	tool_result plain = pack(dir, {"-I", "ihex", "-o", "plain.flr", "in.hex"});
	ASSERT_EQ(plain.status, 0) << plain.err;
	for (const release_case &c : release_cases(f)) {
		SCOPED_TRACE(c.name);
		for (bool skip : {false, true}) {
			std::vector<std::string> args = c.options;
			if (skip)
				args.push_back("--skip-zeros");
			for (const char *a : {"-I", "ihex", "-o", "packed.flr", "in.hex"})
				args.push_back(a);
			tool_result p = pack(dir, args);
			ASSERT_EQ(p.status, 0) << p.err;
			EXPECT_EQ(p.err, "");
			expect_record_file(dir, dir.get("packed.flr"), c.expected);
		}
		for (const char *form : {"ihex", "srec", "binary"}) {
			std::vector<std::string> args = c.options;
			for (const char *a : {"-q", "-O", form, "-o", "out.img", "plain.flr"})
				args.push_back(a);
			tool_result r = check(dir, args);
			ASSERT_EQ(r.status, 0) << form << ": " << r.err;
			image_map got;
			if (std::string(form) == "binary") {
				EXPECT_EQ(dir.get("out.img"), as_binary(c.expected)) << form;
				continue;
			}
			ASSERT_TRUE(std::string(form) == "ihex" ? read_ihex(dir.get("out.img"), got) :
			    read_srec(dir.get("out.img"), got));
			EXPECT_EQ(describe(got), describe(c.expected)) << form;
		}
	}
}
