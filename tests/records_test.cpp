// Record files loaded by the real tool: console and image, byte for byte.
// Record errors never end a run, so every case here exits 0 with a quiet
// standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "record_cases.h"
#include "record_writer.h"
#include "seeded_random.h"
#include "support/tool_harness.h"

namespace {

class records : public testing::TestWithParam<record_case> {};

TEST_P(records, console_and_image)
{
	const record_case &c = GetParam();
	scratch_dir dir;
	tool_result r = load(dir, c.input);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, c.out);
	EXPECT_EQ(dir.get("out.bin"), c.image);
}

INSTANTIATE_TEST_SUITE_P(loader, records, testing::ValuesIn(record_cases),
    [](const testing::TestParamInfo<record_case> &info) { return info.param.name; });

TEST(record_writer, matches_the_worked_example)
{
	EXPECT_EQ(addr_record(0x1000) + data_record("\x01\x02\x03\x0A\xFF") +
	    check_record(0x10F) + "X", worked_example);
}

// A data record as the format spells it, a character at a time: the
// length character, each group of three bytes (the first lowest, the last
// padded with zeros) as four characters of six bits each, the lowest
// first, above 0x80; then the low byte of the sum of every character from
// '[' on, in two hex digits, and the line end.
std::string
spelled_data_record(const std::string &bytes)
{
	std::string r = "[D";
	r += char(0x80 + bytes.size());
	for (std::size_t i = 0; i < bytes.size(); i += 3) {
		std::uint32_t v = 0;
		for (std::size_t k = 0; k < 3 && i + k < bytes.size(); k++)
			v |= std::uint32_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
		for (unsigned c = 0; c < 4; c++)
			r += char(0x80 | ((v >> (6 * c)) & 0x3F));
	}
	unsigned sum = 0;
	for (unsigned char ch : r)
		sum += ch;
	char digits[3];
	std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
	return r + digits + "\n";
}

// The writer, at every length and over every byte value, word at a time or
// wider, says what the character-wise rule says.
TEST(record_writer, every_length_as_the_format_spells_it)
{
	EXPECT_EQ(spelled_data_record("\x01\x02\x03\x0A\xFF"),
	    "[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\n");
	random_bytes rng{48};
	for (std::size_t n = 1; n <= 48; n++)
		for (int round = 0; round < 40; round++) {
			std::string bytes(n, '\0');
			for (char &b : bytes)
				b = char(round == 0 ? 0xFF : round == 1 ? 0 : int(rng.next(256)));
			EXPECT_EQ(data_record(bytes), spelled_data_record(bytes)) << n << " " << round;
		}
}

} // namespace
