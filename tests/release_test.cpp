// The release steps as the tools run them: fills, pads, alignment and
// stored values, the same bytes in every output form and by either tool,
// each rule's refusal in its words, and the values against the peers and
// against references written here. Expected images are worked by hand
// from the fixture; no expected byte comes from the tools under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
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

// The records of -O form ("ihex" or "srec").
testing::AssertionResult
read_records(const std::string &form, const std::string &text, image_map &m)
{
	return form == "ihex" ? read_ihex(text, m) : read_srec(text, m);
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

	// Blocks that end one past a multiple of the unit, and one that
	// starts one before.
	m = f.given();
	place_run(m, 0x05, 0x08, 0xFF);
	m[0x13] = 0xFF;
	m[0x24] = 0xFF;
	m[0x27] = 0xFF;
	cases.push_back({"align_by_four", {"--align=4"}, m});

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
		ASSERT_TRUE(read_records(form, dir.get("r.out"), got));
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
			ASSERT_TRUE(read_records(form, dir.get("out.img"), got));
			EXPECT_EQ(describe(got), describe(c.expected)) << form;
		}
	}
}

// Each rule between the steps, the image and the record file's reach, in
// its words: status 1 and nothing written.
TEST(release, flrpack_refuses_each_rule_in_its_words)
{
	three_blocks f;
	scratch_dir dir;
	f.put(dir);
	const std::string in = "in.hex";
	struct refusal {
		std::vector<std::string> options;
		std::string err;
	};
	const std::string sum_a = hex_byte(static_cast<unsigned char>(sum_of(f.a)));
	const std::string b0 = hex_byte(static_cast<unsigned char>(f.b[0]));
	ASSERT_NE(sum_a, b0) << "the fixture needs DEST 0x10 to hold another value";
	const std::string b2 = hex_byte(static_cast<unsigned char>(f.b[2]));
	ASSERT_NE(sum_a, b2) << "the fixture needs DEST 0x12 to hold another value";
	const refusal cases[] = {
	    {{"--checksum=crc-32:0,0x10@0x30"}, "flrpack: --checksum=crc-32:0,0x10@0x30: address "
		"0x00000005 in its range 0x00000000..0x0000000F holds no byte: no input gives it and "
		"no fill covers it\n"},
	    {{"--fill=0:5,0x10", "--checksum=crc-32:0,0x10@0x30"}, ""},
	    {{"--checksum=sum8:0,5@4"}, "flrpack: --checksum=sum8:0,5@4: DEST 0x00000004 lies within "
		"its own range: the value would change the bytes it is computed over\n"},
	    {{"--checksum=sum8:0,5@0x10"}, "flrpack: --checksum=sum8:0,5@0x10: DEST 0x00000010 holds " +
		b0 + ", given by an input, where the value puts " + sum_a + "\n"},
	    // Its first byte given, its second filled: the given one is judged.
	    {{"--gap-fill=0xFF", "--checksum=sum16:0,5@0x12"}, "flrpack: --checksum=sum16:0,5@0x12: "
		"DEST 0x00000012 holds " + b2 + ", given by an input, where the value puts " + sum_a +
		"\n"},
	    {{"--checksum=sum8:0,5@8", "--checksum=sum8:0x10,0x13@2"}, "flrpack: --checksum=sum8:0,5@8: "
		"its range holds the DEST of --checksum=sum8:0x10,0x13@2, given after it, so its "
		"value would be computed over bytes that change: give that one first\n"},
	    {{"--checksum=sum16:0,5@8", "--checksum=sum8:0x10,0x13@9"}, "flrpack: "
		"--checksum=sum16:0,5@8 and --checksum=sum8:0x10,0x13@9 store their values at DESTs "
		"that overlap\n"},
	    // A fill opens the block beyond the reach, beside a value stored
	    // below it: the fill is named, not the value.
	    {{"--checksum=sum8:0,5@8", "--fill=0xAA:0x1000010,0x1000020"}, "flrpack: "
		"--fill=0xAA:0x1000010,0x1000020 would open a block at 0x01000010, beyond the "
		"0xFFFFFF an address record can give: a record file's blocks start at or below it and "
		"run on from there\n"},
	    {{"--checksum=fletcher32:0,5@8"}, "flrpack: --checksum=fletcher32:0,5@8: fletcher32 takes "
		"a range a multiple of 2 bytes long, not 5\n"},
	    {{"--checksum=stm32-crc:0,0x26@0x28", "--gap-fill=0"}, "flrpack: "
		"--checksum=stm32-crc:0,0x26@0x28: stm32-crc takes a range a multiple of 4 bytes long, "
		"not 38\n"},
	    {{"--checksum=sum8:0,0xFFFFFFFF@0xFFFFFFFF"}, "flrpack: --checksum=sum8:0,0xFFFFFFFF@"
		"0xFFFFFFFF: address 0x00000005 in its range 0x00000000..0xFFFFFFFE holds no byte: no "
		"input gives it and no fill covers it\n"},
	    {{"--checksum=sum32:0,5@0xFFFFFFFE"}, "flrpack: --checksum=sum32:0,5@0xFFFFFFFE: its 4 bytes "
		"at DEST 0xFFFFFFFE run past 0xFFFFFFFF\n"},
	    {{"--checksum=sum8:0x10+0xFFFFFFFF@8"}, "flrpack: --checksum=sum8:0x10+0xFFFFFFFF@8: the "
		"range 0x10..0x10000000F is empty or runs past 0xFFFFFFFF\n"},
	    {{"--checksum=sum8:start,5@8"}, "flrpack: symbol start: no input is an ELF file, and no "
		"--symbols=ELF names one\n"},
	    {{"--checksum=sha256:0,5@8:be"}, "flrpack: bad checksum \"sha256:0,5@8:be\": sha256 "
		"stores its digest's bytes in their order: :be and :le are not for it\n"},
	    {{"--checksum=crc-33:0,5@8"}, "flrpack: bad checksum \"crc-33:0,5@8\": \"crc-33\" is no "
		"CRC of the catalogue and no checksum this tool knows\n"},
	    {{"--checksum=crc:width=16,poly=0x1021,init=0xFFFF,refin=false,refout=false,xorout=0,"
		"check=0x1234:0,5@8"}, "flrpack: bad checksum \"crc:width=16,poly=0x1021,init=0xFFFF,"
		"refin=false,refout=false,xorout=0,check=0x1234:0,5@8\": these parameters give "
		"check=0x29B1 over \"123456789\", not 0x1234\n"},
	    {{"--checksum=sum8:,5@8"}, "flrpack: bad checksum \"sum8:,5@8\": LOW is missing\n"},
	    {{"--checksum=sum8:0,5"}, "flrpack: bad checksum \"sum8:0,5\": give ALGORITHM:LOW,HIGH@DEST, "
		"with :be or :le after it for the byte order\n"},
	    {{"--checksum=sum8:0,a+b@8"}, "flrpack: bad checksum \"sum8:0,a+b@8\": a symbol's name may "
		"not hold ':', '@', ',' or '+'\n"},
	    {{"--checksum=sum8:0,9x@8"}, "flrpack: bad checksum \"sum8:0,9x@8\": HIGH \"9x\" is no "
		"number up to 0x100000000, hex with 0x or decimal, K, M or G after it for a size\n"},
	    {{"--fill=1:0,0x20", "--fill=2:0x1F,0x30"}, "flrpack: --fill=0x01:0x0,0x20 and "
		"--fill=0x02:0x1F,0x30 overlap with different bytes: which one fills their common part "
		"would depend on their order\n"},
	    {{"--fill=1:0,0x20", "--fill=1:0x1F,0x30"}, ""},
	    {{"--fill=0xFF:0x1000000,0x1000010"}, "flrpack: --fill=0xFF:0x1000000,0x1000010 would "
		"open a block at 0x01000000, beyond the 0xFFFFFF an address record can give: a record "
		"file's blocks start at or below it and run on from there\n"},
	    {{"--checksum=sum8:0,5@0x1000000"}, "flrpack: --checksum=sum8:0,5@0x1000000 would open a "
		"block at 0x01000000, beyond the 0xFFFFFF an address record can give: a record file's "
		"blocks start at or below it and run on from there\n"},
	    {{"--fill=256:0,4"}, "flrpack: bad fill \"256:0,4\": BYTE is a byte, hex with 0x or "
		"decimal\n"},
	    // A BYTE as long as the room for it: refused, not read past.
	    {{"--fill=" + std::string(63, '0') + "1:0,4"}, "flrpack: bad fill \"" + std::string(63, '0') +
		"1:0,4\": give BYTE:LOW,HIGH or BYTE:LOW+LENGTH\n"},
	    {{"--fill=1:4,4"}, "flrpack: bad fill \"1:4,4\": give LOW,HIGH or LOW+LENGTH, LOW < HIGH <= "
		"2^32, each hex with 0x or decimal, K, M or G after it for a size\n"},
	    {{"--align=3"}, "flrpack: bad alignment \"3\": N is a power of two up to 2^32, hex with 0x "
		"or decimal, K, M or G after it\n"},
	    {{"--align=4:0x100"}, "flrpack: bad alignment \"4:0x100\": BYTE is a byte, hex with 0x or "
		"decimal\n"},
	    {{"--gap-fill=0x100"}, "flrpack: bad gap-fill byte \"0x100\": give a byte, hex with 0x or "
		"decimal\n"},
	    {{"--pad-to=0"}, "flrpack: bad pad-to address \"0\": give an address from 1 to 2^32, hex "
		"with 0x or decimal, K, M or G after it\n"},
	    {{"--pad-to=64K"}, ""},
	};
	for (const refusal &c : cases) {
		std::vector<std::string> args = c.options;
		args.push_back("-I");
		args.push_back("ihex");
		args.push_back("-o");
		args.push_back("out.flr");
		args.push_back(in);
		SCOPED_TRACE(args[0]);
		dir.put("out.flr", "old");
		tool_result r = pack(dir, args);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
		if (!c.err.empty()) {
			EXPECT_EQ(dir.get("out.flr"), "old");
		}
	}
}

// A stored value over random images, each against a peer's: srec_cat's
// filters where it has the model, Python's zlib, binascii and hashlib
// for the rest. The image is a flat binary at 0 and the value follows it.
namespace {

struct peer_case {
	const char *ours;	// ALGORITHM[:be], the range and DEST added
	const char *srec_cat;	// the filter, DEST after it; or null
	const char *python;	// the value's bytes from d, the data; or null
};

void
expect_values_agree(const std::vector<peer_case> &cases, std::uint64_t seed)
{
	scratch_dir dir;
	random_bytes rng{seed};
	for (unsigned round = 0; round < 2; round++)
		for (const peer_case &c : cases) {
			const unsigned n = unsigned(1 + rng.next(round == 0 ? 64 : 4000));
			std::string data(n, '\0');
			for (char &b : data)
				b = static_cast<char>(rng.next(256));
			dir.put("in.bin", data);
			std::string option = c.ours;
			std::string order;
			if (option.size() > 3 && option.compare(option.size() - 3, 3, ":be") == 0) {
				order = ":be";
				option.resize(option.size() - 3);
			}
			option += ":0," + std::to_string(n) + "@" + std::to_string(n) + order;
			SCOPED_TRACE(option);
			tool_result p = pack(dir, {"--checksum=" + option, "-o", "v.flr", "in.bin"});
			ASSERT_EQ(p.status, 0) << p.err;
			tool_result loaded = run_tool(dir, {.args = {"v.flr"}});
			ASSERT_EQ(loaded.status, 0) << loaded.err;
			const std::string ours = dir.get("out.bin");
			if (c.srec_cat != nullptr) {
				char filter[80];
				std::snprintf(filter, sizeof filter, c.srec_cat, n);
				ASSERT_TRUE(peer_tools(dir, std::string("srec_cat in.bin -binary ") + filter +
				    " -o peer.bin -binary"));
				EXPECT_EQ(ours, dir.get("peer.bin"));
			} else {
				ASSERT_TRUE(peer_tools(dir, std::string("python3 -c \"import binascii, hashlib, "
				    "sys, zlib; d = open('in.bin', 'rb').read(); open('peer.bin', 'wb')"
				    ".write(d + ") + c.python + ")\""));
				EXPECT_EQ(ours, dir.get("peer.bin"));
			}
		}
}

} // namespace

TEST(release, values_agree_with_the_peers)
{
	expect_values_agree({
	    {"crc-32/iso-hdlc", "-crc32-l-e %u", nullptr},
	    {"CRC-32/ISO-HDLC:be", "-crc32-b-e %u", nullptr},
	    {"crc-16/xmodem:be", "-crc16-b-e %u -xmodem", nullptr},
	    {"crc-16/ibm-3740", "-crc16-l-e %u -broken", nullptr},
	    {"CRC-16/CCITT-FALSE", "-crc16-l-e %u -broken", nullptr},
	    {"crc-16/spi-fujitsu:be", "-crc16-b-e %u", nullptr},
	    {"sum16", "-checksum-positive-l-e %u 2 1", nullptr},
	    {"sum32-neg:be", "-checksum-negative-b-e %u 4 1", nullptr},
	    {"sum8-neg", "-checksum-negative-l-e %u 1 1", nullptr},
	    {"crc-32/iso-hdlc", nullptr, "zlib.crc32(d).to_bytes(4, 'little')"},
	    {"crc-32/jamcrc:be", nullptr, "(zlib.crc32(d) ^ 0xFFFFFFFF).to_bytes(4, 'big')"},
	    {"adler32", nullptr, "zlib.adler32(d).to_bytes(4, 'little')"},
	    {"crc-16/xmodem", nullptr, "binascii.crc_hqx(d, 0).to_bytes(2, 'little')"},
	    {"length32", nullptr, "len(d).to_bytes(4, 'little')"},
	}, 20261226);
}

// SHA-256, which a build without nettle (the 32-bit test build) lacks.
TEST(release, sha256_agrees_with_hashlib)
{
	expect_values_agree({{"sha256", nullptr, "hashlib.sha256(d).digest()"}}, 20261227);
}

// The release a Cortex-M build makes: its ELF from Debian's cross
// compiler, packed at 0 with the flash filled and CRCs stored at linker
// symbols, one of them over .data, which runs in RAM and loads in flash;
// then Intel HEX back at 0x08000000, and the values verified. The
// expected image is objcopy's, its CRCs from Python's zlib at the
// addresses nm gives.
TEST(release, cortex_m_image_with_values_at_its_symbols)
{
	scratch_dir dir;
	dir.put("app.c", cortex_m_program_source);
	dir.put("app.ld", std::string(
	    "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K\n"
	    "  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 20K }\n"
	    "_estack = ORIGIN(RAM) + LENGTH(RAM);\n"
	    "__app_start = ORIGIN(FLASH);\n"
	    "SECTIONS {\n"
	    "  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH\n"
	    "  .text : { *(.text*) *(.rodata*) } > FLASH\n"
	    "  .data : { __data_start = .; *(.data*) __data_end = .; } > RAM AT > FLASH\n"
	    "  .bss : { *(.bss*) } > RAM\n"
	    "  __data_load = LOADADDR(.data);\n"
	    "  __app_end = LOADADDR(.data) + SIZEOF(.data);\n"
	    "  __app_crc = ALIGN(__app_end, 4);\n"
	    "}\n"));
	ASSERT_TRUE(peer_tools(dir, "arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -nostdlib -O1 -T app.ld "
	    "-o app.elf app.c && arm-none-eabi-objcopy -O binary --gap-fill 0xFF --pad-to 0x08000400 "
	    "app.elf flash.bin"));
	ASSERT_TRUE(peer_tools(dir, "python3 -c \"\n"
	    "import subprocess, zlib\n"
	    "s = {}\n"
	    "for line in subprocess.check_output(['arm-none-eabi-nm', 'app.elf'], text=True).split('\\n'):\n"
	    "    f = line.split()\n"
	    "    if len(f) == 3: s[f[2]] = int(f[0], 16)\n"
	    "b = bytearray(open('flash.bin', 'rb').read())\n"
	    "o = 0x08000000\n"
	    "assert s['__data_start'] == 0x20000000 and s['__data_load'] != s['__data_start']\n"
	    "crc = zlib.crc32(b[:s['__app_end'] - o])\n"
	    "b[s['__app_crc'] - o:s['__app_crc'] - o + 4] = crc.to_bytes(4, 'little')\n"
	    "d = s['__data_load'] - o\n"
	    "data = zlib.crc32(b[d:d + s['__data_end'] - s['__data_start']])\n"
	    "b[0x3FC:0x400] = data.to_bytes(4, 'big')\n"
	    "open('expected.bin', 'wb').write(b)\n"
	    "open('crc.txt', 'w').write('%08X %X %X' % (crc, s['__app_end'] - o, s['__app_crc'] - o))\n"
	    "\""));
	tool_result p = pack(dir, {"-I", "elf", "--change-addresses=-0x08000000", "--gap-fill=0xFF",
	    "--pad-to=1K", "--checksum=crc-32/iso-hdlc:__app_start,__app_end@__app_crc",
	    "--checksum=crc-32/iso-hdlc:__data_start,__data_end@0x3FC:be", "-o", "app.flr", "app.elf"});
	ASSERT_EQ(p.status, 0) << p.err;
	tool_result loaded = run_tool(dir, {.args = {"app.flr"}});
	ASSERT_EQ(loaded.status, 0) << loaded.err;
	EXPECT_EQ(dir.get("out.bin"), dir.get("expected.bin"));

	// The build as Intel HEX, its symbols from --symbols=ELF: the same.
	ASSERT_TRUE(peer_tools(dir, "arm-none-eabi-objcopy -O ihex app.elf app.ihex"));
	p = pack(dir, {"-I", "ihex", "--symbols=app.elf", "--change-addresses=-0x08000000",
	    "--gap-fill=0xFF", "--pad-to=1K", "--checksum=crc-32/iso-hdlc:__app_start,__app_end@__app_crc",
	    "--checksum=crc-32/iso-hdlc:__data_start,__data_end@0x3FC:be", "-o", "hex.flr", "app.ihex"});
	ASSERT_EQ(p.status, 0) << p.err;
	loaded = run_tool(dir, {.args = {"hex.flr"}});
	ASSERT_EQ(loaded.status, 0) << loaded.err;
	EXPECT_EQ(dir.get("out.bin"), dir.get("expected.bin"));

	// Back at the flash's addresses, the same bytes.
	tool_result hex = check(dir, {"-q", "-O", "ihex", "--offset=0x08000000", "-o", "app.hex",
	    "app.flr"});
	ASSERT_EQ(hex.status, 0) << hex.err;
	image_map m;
	ASSERT_TRUE(read_ihex(dir.get("app.hex"), m));
	ASSERT_FALSE(m.empty());
	EXPECT_EQ(m.begin()->first, 0x08000000u);
	std::string back;
	for (const auto &[a, v] : m)
		back += static_cast<char>(v);
	EXPECT_EQ(m.rbegin()->first, 0x080003FFu);
	EXPECT_EQ(back, dir.get("expected.bin"));

	// The value verified at the symbols, in flash addresses; one that
	// differs is status 1 with both values.
	unsigned crc = 0, end = 0, dest = 0;
	ASSERT_EQ(std::sscanf(dir.get("crc.txt").c_str(), "%X %X %X", &crc, &end, &dest), 3);
	char line[200];
	std::snprintf(line, sizeof line, "app.flr: crc-32/iso-hdlc over 0x00000000..0x%08X is "
	    "0x%08X; 0x%08X holds 0x%08X: they match\n", end - 1, crc, dest, crc);
	tool_result v = check(dir, {"-q", "--symbols=app.elf", "--offset=0x08000000",
	    "--verify=crc-32/iso-hdlc:__app_start,__app_end@__app_crc", "app.flr"});
	EXPECT_EQ(v.status, 0) << v.err;
	v = check(dir, {"--symbols=app.elf", "--offset=0x08000000",
	    "--verify=crc-32/iso-hdlc:__app_start,__app_end@__app_crc", "app.flr"});
	EXPECT_EQ(v.status, 0) << v.err;
	EXPECT_EQ(v.out.substr(v.out.rfind("app.flr: crc-32")), line);
	v = check(dir, {"--symbols=app.elf", "--offset=0x08000000",
	    "--verify=crc-32/iso-hdlc:__app_start,__app_end+4@__app_crc", "app.flr"});
	EXPECT_EQ(v.status, 2);
	EXPECT_EQ(v.err.substr(0, v.err.find('\n') + 1), "flrcheck: --verify=crc-32/iso-hdlc:"
	    "__app_start,__app_end+4@__app_crc: a symbol's name may not hold ':', '@', ',' or '+'\n");
	v = check(dir, {"--symbols=app.elf", "--offset=0x08000000",
	    "--verify=crc-32/iso-hdlc:4,__app_end@__app_crc", "app.flr"});
	EXPECT_EQ(v.status, 1);
	std::snprintf(line, sizeof line, "; 0x%08X holds 0x%08X: they differ\n", dest, crc);
	EXPECT_NE(v.out.find(line), std::string::npos) << v.out;
	// A symbol the file lacks, and symbols with no ELF file to read.
	v = check(dir, {"-q", "--symbols=app.elf", "--verify=sum8:__app_start,__nowhere@0", "app.flr"});
	EXPECT_EQ(v.status, 2);
	EXPECT_EQ(v.err, "flrcheck: app.flr: app.elf: no symbol __nowhere is defined there\n");
	v = check(dir, {"-q", "--verify=sum8:__app_start,4@8", "app.flr"});
	EXPECT_EQ(v.status, 2);
	EXPECT_EQ(v.err, "flrcheck: app.flr: symbol __app_start: a record file has no symbols: give "
	    "--symbols=ELF\n");
}

// flrcheck's side: --gap-fill now fills records over the binary's extent
// (from 0, from the lowest byte with --from-lowest, LOW..HIGH-1 with
// --crop), --offset moves records only, and the rules between options.
TEST(release, flrcheck_fills_records_moves_them_and_keeps_its_rules)
{
	scratch_dir dir;
	const std::string a = pattern_bytes(21, 4), b = pattern_bytes(22, 2);
	dir.put("in.hex", ihex_of({{0x03, a}, {0x0A, b}}));
	ASSERT_EQ(pack(dir, {"-I", "ihex", "-o", "in.flr", "in.hex"}).status, 0);
	struct fill_case {
		std::vector<std::string> options;
		image_map expected;
	};
	image_map from_zero, from_lowest, cropped;
	place_run(from_zero, 0, 0x0C, 0xAB);
	place(from_zero, 0x03, a);
	place(from_zero, 0x0A, b);
	from_lowest = from_zero;
	from_lowest.erase(0);
	from_lowest.erase(1);
	from_lowest.erase(2);
	place_run(cropped, 0x04, 0x10, 0xAB);
	place(cropped, 0x04, a.substr(1));
	place(cropped, 0x0A, b);
	const fill_case cases[] = {
	    {{"--gap-fill=0xAB"}, from_zero},
	    {{"--gap-fill=0xAB", "--from-lowest"}, from_lowest},
	    {{"--gap-fill=0xAB", "--crop=4,0x10"}, cropped},
	};
	for (const fill_case &c : cases)
		for (const char *form : {"ihex", "srec"}) {
			std::vector<std::string> args = c.options;
			for (const char *x : {"-q", "-O", form, "-o", "out.txt", "in.flr"})
				args.push_back(x);
			SCOPED_TRACE(args[1]);
			tool_result r = check(dir, args);
			ASSERT_EQ(r.status, 0) << r.err;
			image_map got;
			ASSERT_TRUE(read_records(form, dir.get("out.txt"), got));
			EXPECT_EQ(describe(got), describe(c.expected)) << form;
			// The binary of the same options: the same bytes, from where it starts.
			args[c.options.size() + 2] = "binary";
			ASSERT_EQ(check(dir, args).status, 0);
			std::string bin = as_binary(c.expected);
			std::uint32_t start = c.expected.begin()->first;
			EXPECT_EQ(dir.get("out.txt"), c.options.size() == 1 ? bin : bin.substr(start));
		}

	// --offset moves every record, and none past 4 GiB either way.
	tool_result r = check(dir, {"-q", "-O", "srec", "--offset=0x7FFFFFF0", "-o", "out.txt",
	    "in.flr"});
	ASSERT_EQ(r.status, 0) << r.err;
	image_map got;
	ASSERT_TRUE(read_srec(dir.get("out.txt"), got));
	image_map moved;
	place(moved, 0x7FFFFFF3, a);
	place(moved, 0x7FFFFFFA, b);
	EXPECT_EQ(describe(got), describe(moved));
	// Its addresses need S3 records, and the end record is S7.
	EXPECT_NE(dir.get("out.txt").find("\nS7"), std::string::npos);
	r = check(dir, {"-q", "-O", "ihex", "--offset=-4", "-o", "out.txt", "in.flr"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: --offset=-0x4 moves the image's addresses 0x00000003..0x0000000B "
	    "outside 0..0xFFFFFFFF\n");
	r = check(dir, {"-q", "-O", "ihex", "--offset=0xFFFFFFF4", "-o", "out.txt", "in.flr"});
	EXPECT_EQ(r.status, 0) << r.err;
	r = check(dir, {"-q", "-O", "ihex", "--offset=0xFFFFFFF5", "-o", "out.txt", "in.flr"});
	EXPECT_EQ(r.status, 2);

	struct rule {
		std::vector<std::string> args;
		std::string first_line;
	};
	const rule rules[] = {
	    {{"--offset=16", "-o", "x.bin", "in.flr"}, "flrcheck: --offset moves the addresses of "
		"-O ihex and -O srec; a binary's offsets are its addresses"},
	    {{"--offset=16", "-O", "ihex", "-o", "x.hex", "--compare=in.hex", "-I", "ihex", "in.flr"},
		"flrcheck: --offset moves the addresses of the image -o writes, not those --compare "
		"compares: give --change-addresses for REF"},
	    {{"--pad-to=16", "in.flr"}, "flrcheck: --pad-to, --fill, --align and --checksum make the "
		"image that -o writes"},
	    {{"--pad-to=0", "-o", "x.bin", "in.flr"}, "flrcheck: --pad-to takes an address from 1 to "
		"2^32, hex with 0x or decimal, K, M or G after it"},
	    {{"--symbols=in.hex", "-o", "x.bin", "in.flr"}, "flrcheck: --symbols names the ELF file "
		"whose symbols --checksum and --verify may name, or that names where --compare's "
		"differences lie"},
	    {{"--crop=0,0x0C", "--pad-to=0x10", "-o", "x.bin", "in.flr"}, "flrcheck: in.flr: a fill, a "
		"pad or a stored value lies outside --crop=0x0,0xC, which the output covers alone: "
		"give a crop that holds it"},
	    {{"--crop=3,0x0C", "--checksum=sum8:3,0x0C@0", "-o", "x.bin", "in.flr"}, "flrcheck: "
		"in.flr: --checksum=sum8:3,0x0C@0: address 0x00000007 in its range "
		"0x00000003..0x0000000B holds no byte: no input gives it and no fill covers it"},
	    {{"--crop=3,0x0C", "--gap-fill=0", "--checksum=sum8:3,0x0C@0", "-o", "x.bin", "in.flr"},
		"flrcheck: in.flr: a fill, a pad or a stored value lies outside --crop=0x3,0xC, which "
		"the output covers alone: give a crop that holds it"},
	    {{"--fill=1:0,8", "--fill=2:4,9", "-o", "x.bin", "in.flr"}, "flrcheck: --fill=0x01:0x0,0x8 "
		"and --fill=0x02:0x4,0x9 overlap with different bytes: which one fills their common "
		"part would depend on their order"},
	};
	for (const rule &c : rules) {
		SCOPED_TRACE(c.args[0]);
		r = check(dir, c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
		EXPECT_FALSE(dir.has("x.bin") || dir.has("x.hex"));
	}

	// --verify sees the gap filled, with no -o.
	r = check(dir, {"--gap-fill=0", "--verify=sum8:3,0x0B@0x0B", "in.flr"});
	const unsigned char over = static_cast<unsigned char>(sum_of(a) + static_cast<unsigned char>(b[0]));
	const unsigned char held = static_cast<unsigned char>(b[1]);
	ASSERT_NE(over, held) << "the fixture needs them to differ";
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out.substr(r.out.rfind("in.flr: sum8")), "in.flr: sum8 over 0x00000003..0x0000000A "
	    "is " + hex_byte(over) + "; 0x0000000B holds " + hex_byte(held) + ": they differ\n");

	// --verify: its JSON, and trouble when DEST holds nothing.
	ASSERT_EQ(check(dir, {"-q", "--fill=0:0,3", "--checksum=sum8:0,0x0C@0x0C", "-o", "v.flr.bin",
	    "in.flr"}).status, 2);
	ASSERT_EQ(pack(dir, {"-I", "ihex", "--fill=0:0,0x0C", "--checksum=sum16:0,0x0C@0x0C:be", "-o",
	    "v.flr", "in.hex"}).status, 0);
	const unsigned sum = sum_of(a) + sum_of(b);
	char json[300];
	std::snprintf(json, sizeof json, "{\"type\": \"verify\", \"file\": \"v.flr\", \"algorithm\": "
	    "\"sum16\", \"low\": 0, \"high\": 12, \"dest\": 12, \"value\": \"0x%04X\", \"stored\": "
	    "\"0x%04X\", \"match\": true}\n", sum, sum);
	r = check(dir, {"--json", "--verify=sum16:0,0x0C@0x0C:be", "v.flr"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.substr(r.out.rfind("{\"type\": \"verify\"")), json);
	r = check(dir, {"-q", "--verify=sum16:0,0x0C@0x0C", "v.flr"});
	EXPECT_EQ(r.status, sum >> 8 == (sum & 0xFF) ? 0 : 1);
	r = check(dir, {"-q", "--verify=sum16:0,0x0C@0x0E", "v.flr"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: v.flr: --verify=sum16:0,0x0C@0x0E: DEST 0x0000000E holds no byte "
	    "at 0x0000000E: there is no value there to check\n");
}

// A record file's blocks start at or below 0xFFFFFF; a pad or a fill runs
// on past it from a block below, and the records reach every byte.
TEST(release, fills_run_on_past_the_record_files_reach)
{
	scratch_dir dir;
	const std::string top = pattern_bytes(31, 8);
	dir.put("in.hex", ihex_record(4, 0, std::string("\x00\xFF", 2)) + ihex_record(0, 0xFFF8, top) +
	    ihex_record(1, 0, ""));
	tool_result p = pack(dir, {"-I", "ihex", "--pad-to=0x1000010", "--gap-fill=0x5A",
	    "--checksum=crc-32:0xFFFFF8,0x1000010@0x1000010", "-o", "top.flr", "in.hex"});
	ASSERT_EQ(p.status, 0) << p.err;
	tool_result r = check(dir, {"-q", "-O", "ihex", "-o", "top.hex", "top.flr"});
	ASSERT_EQ(r.status, 0) << r.err;
	image_map got, expected;
	ASSERT_TRUE(read_ihex(dir.get("top.hex"), got));
	place(expected, 0xFFFFF8, top);
	place_run(expected, 0x1000000, 0x1000010, 0x5A);
	place(expected, 0x1000010, le32(crc32_reference(top + std::string(16, '\x5A'))));
	EXPECT_EQ(describe(got), describe(expected));
}

// --split and --each-block: a file a part, named after -o with its first
// address, holding that part's bytes alone in the form -O names.
TEST(release, parts_by_size_and_by_block)
{
	scratch_dir dir;
	const std::string a = pattern_bytes(41, 20), b = pattern_bytes(42, 3), c = pattern_bytes(43, 5);
	dir.put("in.hex", ihex_record(0, 0x00, a) +
	    ihex_record(0, 0x30, b) + ihex_record(4, 0, std::string("\x00\x01", 2)) +
	    ihex_record(0, 0x0002, c) + ihex_record(1, 0, ""));
	ASSERT_EQ(pack(dir, {"-I", "ihex", "-o", "in.flr", "in.hex"}).status, 0);
	std::filesystem::create_directory(dir.work() / "out");

	tool_result r = check(dir, {"-O", "ihex", "--each-block", "-o", "out/app.v1.hex", "in.flr"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("in.flr: part out/app.v1-00000000.hex: 0x00000000..0x00000013, 20 "
	    "bytes\nin.flr: part out/app.v1-00000030.hex: 0x00000030..0x00000032, 3 bytes\n"
	    "in.flr: part out/app.v1-00010002.hex: 0x00010002..0x00010006, 5 bytes\n"),
	    std::string::npos) << r.out;
	EXPECT_EQ(names_in(dir.work() / "out").size(), 3u);
	image_map got, want;
	ASSERT_TRUE(read_ihex(dir.get("out/app.v1-00000030.hex"), got));
	place(want, 0x30, b);
	EXPECT_EQ(describe(got), describe(want));
	ASSERT_TRUE(read_ihex(dir.get("out/app.v1-00010002.hex"), got));
	want.clear();
	place(want, 0x10002, c);
	EXPECT_EQ(describe(got), describe(want));

	// By 16 bytes of address space, from 0: a and b fall in three parts.
	std::filesystem::remove_all(dir.work() / "out");
	std::filesystem::create_directory(dir.work() / "out");
	r = check(dir, {"--json", "--split=16", "-o", "out/img", "in.flr"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("{\"type\": \"part\", \"file\": \"in.flr\", \"name\": \"out/img-00000000\", "
	    "\"address\": 0, \"length\": 16}\n{\"type\": \"part\", \"file\": \"in.flr\", \"name\": "
	    "\"out/img-00000010\", \"address\": 16, \"length\": 4}\n{\"type\": \"part\", \"file\": "
	    "\"in.flr\", \"name\": \"out/img-00000030\", \"address\": 48, \"length\": 3}\n{\"type\": "
	    "\"part\", \"file\": \"in.flr\", \"name\": \"out/img-00010002\", \"address\": 65538, "
	    "\"length\": 5}\n"), std::string::npos) << r.out;
	EXPECT_EQ(dir.get("out/img-00000000"), a.substr(0, 16));
	EXPECT_EQ(dir.get("out/img-00000010"), a.substr(16));
	EXPECT_EQ(dir.get("out/img-00000030"), b);
	EXPECT_EQ(dir.get("out/img-00010002"), c);

	// Filled first, and moved: S-records at the flash's addresses.
	r = check(dir, {"-q", "-O", "srec", "--gap-fill=0xFF", "--from-lowest", "--offset=0x08000000",
	    "--split=0x10000", "-o", "out/f.srec", "in.flr"});
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_TRUE(read_srec(dir.get("out/f-08000000.srec"), got));
	want.clear();
	place_run(want, 0x08000000, 0x08010000, 0xFF);
	place(want, 0x08000000, a);
	place(want, 0x08000030, b);
	EXPECT_EQ(describe(got), describe(want));
	ASSERT_TRUE(read_srec(dir.get("out/f-08010000.srec"), got));
	want.clear();
	place_run(want, 0x08010000, 0x08010002, 0xFF);
	place(want, 0x08010002, c);
	EXPECT_EQ(describe(got), describe(want));

	for (const std::vector<std::string> &args : {
		std::vector<std::string>{"--split=16", "--each-block", "-o", "x", "in.flr"},
		std::vector<std::string>{"--split=16", "-o", "-", "in.flr"},
		std::vector<std::string>{"--each-block", "in.flr"},
		std::vector<std::string>{"--split=0", "-o", "x", "in.flr"}}) {
		r = check(dir, args);
		EXPECT_EQ(r.status, 2) << args[0];
		EXPECT_FALSE(dir.has("x") || dir.has("x-00000000")) << args[0];
	}
	// A part that cannot be put in place is trouble, and said.
	r = check(dir, {"-q", "--each-block", "-o", "nowhere/p.bin", "in.flr"});
	EXPECT_EQ(r.status, 2);
	EXPECT_NE(r.err.find("nowhere/p-00000000.bin"), std::string::npos) << r.err;
}

// --skip-zeros leaves long zero runs to the loader's gaps, but never one
// inside a stored value's range or one a fill made: a flasher that
// programs only the bytes placed must program those the value was
// computed over, and those the release asked for.
TEST(release, skip_zeros_keeps_a_values_range)
{
	scratch_dir dir;
	const std::string body = "head" + std::string(200, '\0') + "tail" + std::string(100, '\0');
	dir.put("in.bin", body);
	tool_result p = pack(dir, {"--skip-zeros", "--checksum=sum8:0,208@0x200", "-o", "kept.flr",
	    "in.bin"});
	ASSERT_EQ(p.status, 0) << p.err;
	ASSERT_EQ(pack(dir, {"--skip-zeros", "-o", "skipped.flr", "in.bin"}).status, 0);
	image_map kept, skipped, want;
	ASSERT_EQ(check(dir, {"-q", "-O", "ihex", "-o", "kept.hex", "kept.flr"}).status, 0);
	ASSERT_EQ(check(dir, {"-q", "-O", "ihex", "-o", "skipped.hex", "skipped.flr"}).status, 0);
	ASSERT_TRUE(read_ihex(dir.get("kept.hex"), kept));
	ASSERT_TRUE(read_ihex(dir.get("skipped.hex"), skipped));
	// Within the range every byte; past it, the zeros left out but the
	// last, which gives the image its length.
	place(want, 0, body.substr(0, 208));
	want[0x200] = static_cast<unsigned char>(sum_of(body));
	want[body.size() - 1] = 0;
	EXPECT_EQ(describe(kept), describe(want));
	EXPECT_EQ(skipped.size(), 9u) << describe(skipped);

	// Nor a zero a fill made, however long the run.
	ASSERT_EQ(pack(dir, {"--skip-zeros", "--fill=0:0x140,0x1C0", "-o", "filled.flr", "in.bin"}).status,
	    0);
	ASSERT_EQ(check(dir, {"-q", "-O", "ihex", "-o", "filled.hex", "filled.flr"}).status, 0);
	image_map filled;
	ASSERT_TRUE(read_ihex(dir.get("filled.hex"), filled));
	want = skipped;
	place_run(want, 0x140, 0x1C0, 0);
	EXPECT_EQ(describe(filled), describe(want));
}

// --crop takes its range as the release steps do: LOW+LENGTH, and sizes
// with K, M or G.
TEST(release, crop_takes_a_length_and_a_size)
{
	three_blocks f;
	scratch_dir dir;
	f.put(dir);
	for (const auto &[given, plain] : {std::pair<std::string, std::string>{"0x10+3", "16,19"},
	    {"0,1K", "0,1024"}, {"0x20+0x10", "32,48"}}) {
		ASSERT_EQ(pack(dir, {"-I", "ihex", "--crop=" + given, "-o", "a.flr", "in.hex"}).status, 0);
		ASSERT_EQ(pack(dir, {"-I", "ihex", "--crop=" + plain, "-o", "b.flr", "in.hex"}).status, 0);
		EXPECT_EQ(dir.get("a.flr"), dir.get("b.flr")) << given;
	}
	// flrcheck's too.
	image_map got, want;
	ASSERT_EQ(pack(dir, {"-I", "ihex", "-o", "all.flr", "in.hex"}).status, 0);
	ASSERT_EQ(check(dir, {"-q", "-O", "ihex", "--crop=0x11+2", "-o", "c.hex", "all.flr"}).status, 0);
	ASSERT_TRUE(read_ihex(dir.get("c.hex"), got));
	place(want, 0x11, f.b.substr(1, 2));
	EXPECT_EQ(describe(got), describe(want));
}

// The work image on a device that fills: the step that cannot write it
// fails the run, status 1 (flrpack) or 2 (flrcheck), with the call and
// the reason, and nothing is written.
TEST(release, a_work_image_that_cannot_be_written)
{
	scratch_dir dir;
	dir.put("in.bin", pattern_bytes(51, 1000));
	tool_result r = run_tool(dir, {.args = {"--pad-to=64K", "-o", "out.flr", "in.bin"},
	    .program = flrpack_path(), .file_size_limit = 32768});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrpack: write(the work file in TMPDIR): File too large\n");
	EXPECT_FALSE(dir.has("out.flr"));
	ASSERT_EQ(pack(dir, {"-o", "in.flr", "in.bin"}).status, 0);
	r = run_tool(dir, {.args = {"-q", "-O", "ihex", "--pad-to=64K", "-o", "out.hex", "in.flr"},
	    .program = flrcheck_path(), .file_size_limit = 32768});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: in.flr: write(the work file in TMPDIR): File too large\n");
	EXPECT_FALSE(dir.has("out.hex"));
}

// A lone flat binary with stored values alone is packed as it is read,
// with no work image; the same bytes given as Intel HEX go through the
// work image. Both ways give the same records, the same refusals in the
// same words, and the image worked out here.
namespace {

// Intel HEX for bytes at a 32-bit address, with its extended linear
// address records.
std::string
ihex_anywhere(std::uint32_t at, const std::string &bytes)
{
	std::string text;
	for (std::size_t i = 0; i < bytes.size(); i += 32) {
		const std::uint32_t a = at + std::uint32_t(i);
		if (i == 0 || (a & 0xFFFF) < 32)
			text += ihex_record(4, 0, std::string{char(a >> 24), char(a >> 16)});
		text += ihex_record(0, a & 0xFFFF, bytes.substr(i, 32));
	}
	return text + ihex_record(1, 0, "");
}

// The records after the opening comment, which names the input.
std::string
records_of(const std::string &flr)
{
	return flr.substr(flr.find('\n') + 1);
}

struct route_case {
	const char *name;
	std::uint32_t at;		// of the binary
	std::vector<std::string> options;
	// The values stored, worked out from the binary's bytes; or the
	// refusal's words.
	std::vector<std::pair<std::uint32_t, std::string>> stored;
	std::string err;
	// Runs a fill makes: low, high, byte.
	std::vector<std::tuple<std::uint32_t, std::uint32_t, unsigned char>> filled = {};
};

} // namespace

TEST(release, a_binary_packed_as_it_is_read_agrees_with_the_work_image)
{
	scratch_dir dir;
	std::string data = pattern_bytes(61, 256);
	data.replace(0x40, 0x80, std::string(0x80, '\0'));
	const std::string head = data.substr(0, 0x80), tail = data.substr(0x80);
	const std::vector<route_case> cases = {
	    {"crc_right_after_the_end", 0x100, {"--checksum=crc-32/iso-hdlc:0x100,0x200@0x200"},
		{{0x200, le32(crc32_reference(data))}}, ""},
	    {"two_values_in_a_later_gap_given_out_of_order", 0x100,
		{"--checksum=crc-32:0x180,0x200@0x300:be", "--checksum=sum8:0x100+0x80@0x280"},
		{{0x300, be32(crc32_reference(tail))},
		    {0x280, std::string(1, char(sum_of(head)))}}, ""},
	    {"a_value_running_on_past_the_reach", 0xFFFF00,
		{"--checksum=crc-32:0xFFFF00,0x1000000@0x1000000"},
		{{0x1000000, le32(crc32_reference(data))}}, ""},
	    {"cropped_and_moved", 0x100, {"--crop=0x180,0x200", "--change-addresses=0x1000",
		"--checksum=crc-32:0x1180,0x1200@0x1200"}, {{0x1200, le32(crc32_reference(tail))}}, ""},
	    {"a_value_opening_a_block_beyond_the_reach", 0xFFFF00,
		{"--checksum=crc-32:0xFFFF00,0x1000000@0x1000010"}, {},
		"flrpack: --checksum=crc-32:0xFFFF00,0x1000000@0x1000010 would open a block at "
		"0x01000010, beyond the 0xFFFFFF an address record can give: a record file's blocks "
		"start at or below it and run on from there\n"},
	    {"dest_over_the_binarys_bytes", 0x100, {"--checksum=sum8:0x100,0x110@0x1C0"}, {},
		"flrpack: --checksum=sum8:0x100,0x110@0x1C0: DEST 0x000001C0 holds " +
		hex_byte(static_cast<unsigned char>(data[0xC0])) + ", given by an input, where the "
		"value puts " + hex_byte(static_cast<unsigned char>(sum_of(data.substr(0, 16)))) + "\n"},
	    {"a_range_past_the_binary", 0x100, {"--checksum=sum8:0x180,0x201@0x300"}, {},
		"flrpack: --checksum=sum8:0x180,0x201@0x300: address 0x00000200 in its range "
		"0x00000180..0x00000200 holds no byte: no input gives it and no fill covers it\n"},
	    {"a_fill_beside_a_value", 0x100, {"--fill=0xAA:0x200,0x210",
		"--checksum=crc-32:0x100,0x200@0x300"}, {{0x300, le32(crc32_reference(data))}}, "",
		{{0x200, 0x210, 0xAA}}},
	    {"a_pad_before_a_value", 0x100, {"--pad-to=0x280", "--gap-fill=0xEE",
		"--checksum=crc-32:0x100,0x200@0x300"}, {{0x300, le32(crc32_reference(data))}}, "",
		{{0x200, 0x280, 0xEE}}},
	    // The blocks are aligned before the value is stored: its own is not.
	    {"an_alignment_before_a_value", 0x100, {"--align=0x200",
		"--checksum=crc-32:0x100,0x200@0x300"}, {{0x300, le32(crc32_reference(data))}}, "",
		{{0, 0x100, 0xFF}}},
	    {"dests_that_overlap", 0x100, {"--checksum=crc-32:0x100,0x200@0x200",
		"--checksum=sum8:0x100,0x110@0x203"}, {},
		"flrpack: --checksum=crc-32:0x100,0x200@0x200 and --checksum=sum8:0x100,0x110@0x203 "
		"store their values at DESTs that overlap\n"},
	    {"dest_below_its_range", 0x100, {"--checksum=sum8:0x100,0x180@0x10"},
		{{0x10, std::string(1, char(sum_of(head)))}}, ""},
	    {"skip_zeros_keeps_the_range", 0x100, {"--skip-zeros", "--checksum=crc-32:0x100,0x200@0x200"},
		{{0x200, le32(crc32_reference(data))}}, ""},
	};
	dir.put("in.bin", data);
	for (const route_case &c : cases) {
		SCOPED_TRACE(c.name);
		dir.put("in.hex", ihex_anywhere(c.at, data));
		char at[16];
		std::snprintf(at, sizeof at, "0x%X", c.at);
		std::vector<std::string> binary = c.options, hex = c.options;
		for (const std::string &a : {std::string("-o"), std::string("bin.flr"), std::string("in.bin"),
		    std::string(at)})
			binary.push_back(a);
		for (const char *a : {"-I", "ihex", "-o", "hex.flr", "in.hex"})
			hex.push_back(a);
		tool_result b = pack(dir, binary), h = pack(dir, hex);
		EXPECT_EQ(b.err, c.err);
		EXPECT_EQ(h.err, c.err);
		ASSERT_EQ(b.status, c.err.empty() ? 0 : 1);
		ASSERT_EQ(h.status, b.status);
		if (!c.err.empty())
			continue;
		EXPECT_EQ(records_of(dir.get("bin.flr")), records_of(dir.get("hex.flr")));
		image_map expected;
		const bool cropped = c.name == std::string("cropped_and_moved");
		place(expected, cropped ? 0x1180 : c.at, cropped ? tail : data);
		for (const auto &[low, high, byte] : c.filled)
			place_run(expected, low, high, byte);
		for (const auto &[dest, bytes] : c.stored)
			place(expected, dest, bytes);
		image_map got;
		tool_result r = check(dir, {"-q", "-O", "ihex", "-o", "r.hex", "bin.flr"});
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_TRUE(read_records("ihex", dir.get("r.hex"), got));
		EXPECT_EQ(describe(got), describe(expected));
	}
}

// The work image is written in runs, not a record at a time: 64 KiB of
// Intel HEX in 4096 records of 16 bytes reach it in one write.
TEST(release, the_work_image_is_written_a_run_at_a_time)
{
	scratch_dir dir;
	const std::string bytes = pattern_bytes(81, 65536);
	std::string hex;
	for (std::size_t i = 0; i < bytes.size(); i += 16) {
		if (i % 65536 == 0)
			hex += ihex_record(4, 0, std::string(2, '\0'));
		hex += ihex_record(0, unsigned(i & 0xFFFF), bytes.substr(i, 16));
	}
	dir.put("in.hex", hex + ihex_record(1, 0, ""));
	tool_result r = run_tool(dir, {.args = {"--checksum=crc-32:0,64K@64K", "-I", "ihex", "-o",
	    "out.flr", "in.hex"}, .program = flrpack_path(), .wrapper = {"strace", "-qq", "-e",
	    "trace=pwrite64", "-o", "calls.txt"}});
	ASSERT_EQ(r.status, 0) << r.err;
	std::size_t writes = 0;
	for (char c : dir.get("calls.txt"))
		writes += c == '\n';
	// The run of bytes, and the value's four.
	EXPECT_EQ(writes, 2u) << dir.get("calls.txt").substr(0, 400);
	tool_result loaded = load(dir, dir.get("out.flr"));
	ASSERT_EQ(loaded.status, 0);
	EXPECT_EQ(dir.get("out.bin"), bytes + le32(crc32_reference(bytes)));
}
