// The stored values' algorithms: the sums and Fletcher's and Adler's
// checks against the values their definitions publish, the STM32 unit's
// word-fed CRC against the catalogue's CRC-32/MPEG-2 of each word's bytes
// turned round, any of them fed in pieces as whole, and the names and
// parameters the tools take, refused in words where they are wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "checksums.h"
#include "seeded_random.h"

namespace {

// Parses the name, then runs begin, feed and end in that order on a fresh state, so the tests
// below compare finished values and no call leaves anything behind for the next. A piece of 0
// feeds all the bytes in one call; any other size feeds them in steps of that size. Empty input
// skips the loop, so begin and end alone must give the value of nothing: 0 for sum8, 1 for
// adler32.
std::uint64_t
value_of(const char *algorithm, const std::string &bytes, std::size_t piece = 0)
{
	checksum_algorithm a;
	char why[160];
	if (!parse_checksum_algorithm(algorithm, a, why))
		ADD_FAILURE() << algorithm << ": " << why;
	checksum_state s;
	checksum_begin(s, a);
	const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
	for (std::size_t at = 0; at < bytes.size();) {
		// The last piece is cut to what remains: 1000 bytes in pieces of 64 make 15 full ones and
		// a last one of 40.
		const std::size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
		checksum_feed(s, p + at, n);
		at += n;
	}
	return checksum_end(s);
}

TEST(checksums, the_published_values)
{
	// Fletcher-16 of "abcde" shows how such a value arises: the bytes add up to 495, which is 240
	// or 0xF0 modulo 255, and the running sums 97, 195, 294, 394 and 495 add up to 1475, which is
	// 200 or 0xC8, the high byte. The negated sums are two's complements within their width, so
	// 0x100 - 0xDD = 0x23. The rows also hold the parser to ignoring case, to taking parameters in
	// any order and to doing without a check.
	const struct {
		const char *algorithm, *bytes;
		std::uint64_t value;
	} cases[] = {
		// Fletcher's and Adler's, as their definitions give them.
		{"fletcher16", "abcde", 0xC8F0}, {"fletcher16", "abcdef", 0x2057},
		{"fletcher16", "abcdefgh", 0x0627}, {"fletcher32", "abcdef", 0x56502D2A},
		{"fletcher32", "abcdefgh", 0xEBE19591}, {"adler32", "Wikipedia", 0x11E60398},
		// The sums of "123456789": 0x31 + ... + 0x39 = 0x1DD.
		{"sum8", "123456789", 0xDD}, {"sum16", "123456789", 0x1DD},
		{"sum32", "123456789", 0x1DD}, {"sum8-neg", "123456789", 0x23},
		{"sum16-neg", "123456789", 0xFE23}, {"sum32-neg", "123456789", 0xFFFFFE23},
		{"length32", "123456789", 9}, {"SUM8", "", 0}, {"adler32", "", 1},
		// Catalogue names, and parameters with their check.
		{"CRC-32/ISO-HDLC", "123456789", 0xCBF43926}, {"crc-16/ccitt-false", "123456789", 0x29B1},
		{"crc:width=16,poly=0x1021,init=0xFFFF,refin=false,refout=false,xorout=0,check=0x29B1",
		    "123456789", 0x29B1},
		{"crc:xorout=0,refout=true,refin=true,init=0,poly=0x8005,width=16", "123456789", 0xBB3D},
	};
	for (const auto &c : cases)
		EXPECT_EQ(value_of(c.algorithm, c.bytes), c.value) << c.algorithm << " of " << c.bytes;
}

TEST(checksums, stm32_crc_is_mpeg2_over_each_little_endian_word)
{
	// The fixed seed repeats the same bytes on each run, so a failure can be reproduced.
	random_bytes rng{3601};
	std::string bytes(400, '\0'), turned(400, '\0');
	for (char &c : bytes)
		c = char(rng.next(256));
	// Reverses the bytes inside each group of four: index 0 takes byte 3, index 5 takes byte 6.
	// The length of 400 is a multiple of 4, so the index never passes the end.
	for (std::size_t i = 0; i < bytes.size(); i++)
		turned[i] = bytes[i / 4 * 4 + 3 - i % 4];
	EXPECT_EQ(value_of("stm32-crc", bytes), value_of("CRC-32/MPEG-2", turned));
	checksum_algorithm a;
	char why[160];
	ASSERT_TRUE(parse_checksum_algorithm("stm32-crc", a, why));
	EXPECT_EQ(a.unit, 4u);
	EXPECT_EQ(a.value_bytes, 4u);
}

TEST(checksums, pieces_give_what_the_whole_gives)
{
	random_bytes rng{3602};
	std::string bytes(1000, '\0');
	for (char &c : bytes)
		c = char(rng.next(256));
	// Pieces of 1, 3 and 7 bytes split the four-byte words of stm32-crc, so the state has to carry
	// an unfinished word from one feed to the next.
	for (const char *algorithm : {"sum8", "sum16-neg", "fletcher16", "fletcher32", "adler32",
	    "length32", "stm32-crc", "CRC-64/XZ", "CRC-5/USB"})
		for (std::size_t piece : {1, 3, 7, 64})
			EXPECT_EQ(value_of(algorithm, bytes, piece), value_of(algorithm, bytes))
			    << algorithm << " in pieces of " << piece;
}

TEST(checksums, widths_and_refusals)
{
	// The value takes the CRC's width in bits rounded up to whole bytes: 3 bits need 1 byte, 40
	// bits need 5.
	const struct {
		const char *algorithm;
		unsigned value_bytes;
	} widths[] = {{"CRC-3/GSM", 1}, {"CRC-16/ARC", 2}, {"CRC-24/OPENPGP", 3},
	    {"CRC-32/ISCSI", 4}, {"CRC-40/GSM", 5}, {"crc-64/xz", 8}, {"sum8", 1}, {"sum16", 2}};
	for (const auto &w : widths) {
		checksum_algorithm a;
		char why[160];
		ASSERT_TRUE(parse_checksum_algorithm(w.algorithm, a, why)) << why;
		EXPECT_EQ(a.value_bytes, w.value_bytes) << w.algorithm;
	}
	// Each row breaks one rule. 0x107 is refused at width 8 because it is 263, not below 256: poly
	// is written without its top term.
	const struct {
		const char *algorithm, *why;
	} refused[] = {
		{"crc-16/none", "\"crc-16/none\" is no CRC of the catalogue and no checksum this tool "
		    "knows"},
		{"crc:width=16,poly=0x1021,init=0xFFFF,refin=false,refout=false,xorout=0,check=0x29B2",
		    "these parameters give check=0x29B1 over \"123456789\", not 0x29B2"},
		{"crc:width=16,poly=0x1021,init=0xFFFF,refin=false,refout=false",
		    "the CRC's parameters lack xorout="},
		{"crc:width=16,poly=0x1021,init=0,refin=no,refout=false,xorout=0",
		    "refin=no: give true or false"},
		{"crc:width=16,poly=0x1021,init=0,refin=false,refout=false,xorout=0,size=2",
		    "\"size\" is not one of width, poly, init, refin, refout, xorout and check, each "
		    "once"},
		{"crc:width=16,width=16,poly=0x1021,init=0,refin=false,refout=false,xorout=0",
		    "\"width\" is not one of width, poly, init, refin, refout, xorout and check, each "
		    "once"},
		{"crc:width=2,poly=1,init=0,refin=false,refout=false,xorout=0",
		    "a CRC is 3 to 64 bits wide, its poly, init and xorout below 2^width"},
		{"crc:width=8,poly=0x107,init=0,refin=false,refout=false,xorout=0",
		    "a CRC is 3 to 64 bits wide, its poly, init and xorout below 2^width"},
		{"crc:width=8,poly=-7,init=0,refin=false,refout=false,xorout=0",
		    "poly=-7: give a number, hex with 0x or decimal"},
	};
	for (const auto &r : refused) {
		checksum_algorithm a;
		// Starts as an empty string so that the comparison below has text to read even if the
		// parser wrongly accepts the row.
		char why[160] = "";
		EXPECT_FALSE(parse_checksum_algorithm(r.algorithm, a, why)) << r.algorithm;
		// The whole message is compared, so rewording one in the parser means changing it here
		// too.
		EXPECT_STREQ(why, r.why) << r.algorithm;
	}
	// Parameters longer than the room kept for them are refused whole,
	// not cut and read as something else.
	const std::string long_list = "crc:width=16,poly=0x1021,init=" + std::string(240, '0') +
	    "1,refin=false,refout=false,xorout=0";
	checksum_algorithm a;
	char why[160] = "";
	// The 240 leading zeros leave init at 1, which fits width 16, so length is the only ground for
	// refusal.
	EXPECT_FALSE(parse_checksum_algorithm(long_list.c_str(), a, why));
	EXPECT_STREQ(why, "the CRC's parameters are too long");
}

} // namespace
