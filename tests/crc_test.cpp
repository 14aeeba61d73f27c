// The CRC engine against the public CRC catalogue's check values (the CRC
// of "123456789", facts of the catalogue kept in tests/data), every name
// and alias found, and random models and inputs against a reference that
// shifts a bit at a time, as the catalogue's own definition reads.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crc.h"
#include "seeded_random.h"

namespace {

struct catalogue_row {
	std::string name;
	crc_model model;
	std::uint64_t check;
	std::vector<std::string> aliases;
};

// Columns are read by position: name, width in decimal, poly and init in hex, refin, refout,
// xorout and check in hex, then the aliases. A missing column makes at() throw, and so does a
// number that cannot be parsed. A file that cannot be opened gives no rows, which the caller's
// size check catches.
std::vector<catalogue_row>
catalogue_rows()
{
	std::ifstream in(FLR_TEST_DATA "/crc-catalogue.tsv");
	std::vector<catalogue_row> rows;
	for (std::string line; std::getline(in, line);) {
		if (line.empty() || line[0] == '#' || line.rfind("name\t", 0) == 0)
			continue;
		std::vector<std::string> f;
		std::stringstream fields(line);
		for (std::string field; std::getline(fields, field, '\t');)
			f.push_back(field);
		catalogue_row r;
		r.name = f.at(0);
		r.model = {unsigned(std::stoul(f.at(1))), std::stoull(f.at(2), nullptr, 16),
		    std::stoull(f.at(3), nullptr, 16), f.at(4) == "true", f.at(5) == "true",
		    std::stoull(f.at(6), nullptr, 16)};
		r.check = std::stoull(f.at(7), nullptr, 16);
		// The ninth column may be absent; its aliases are split at white space.
		std::stringstream names(f.size() > 8 ? f[8] : "");
		for (std::string alias; names >> alias;)
			r.aliases.push_back(alias);
		rows.push_back(r);
	}
	return rows;
}

// The register a bit at a time, each input bit in the order the model
// takes it, the polynomial subtracted when the bit shifted out is set.
std::uint64_t
reference_crc(const crc_model &m, const std::string &bytes)
{
	// Needs a width of 1 to 64. Width 64 takes its mask apart, since shifting a 64-bit value by 64
	// is undefined.
	const std::uint64_t top = 1ull << (m.width - 1);
	const std::uint64_t mask = m.width == 64 ? ~0ull : (1ull << m.width) - 1;
	std::uint64_t reg = m.init;
	for (unsigned char c : bytes) {
		for (int i = 0; i < 8; i++) {
			// A reflected model takes the low bit first: 0x31 enters as 1,0,0,0,1,1,0,0, and
			// straight as 0,0,1,1,0,0,0,1.
			const int bit = m.refin ? (c >> i) & 1 : (c >> (7 - i)) & 1;
			const bool out = ((reg & top) != 0) != (bit != 0);
			// The mask drops the bit shifted out, so poly is held without its highest term.
			reg = (reg << 1) & mask;
			if (out)
				reg ^= m.poly;
		}
	}
	if (m.refout) {
		std::uint64_t r = 0;
		// Reverses the register within its width, not within 64 bits: at width 3, 001 becomes 100.
		for (unsigned i = 0; i < m.width; i++)
			r |= ((reg >> i) & 1) << (m.width - 1 - i);
		reg = r;
	}
	return (reg ^ m.xorout) & mask;
}

// Feeds bytes in pieces whose sizes are taken in turn, starting over when the list ends; an empty
// list means one single feed. At least one size must be nonzero, or the loop would not advance.
std::uint64_t
engine_crc(const crc_model &m, const std::string &bytes, const std::vector<std::size_t> &pieces)
{
	crc_state s;
	crc_begin(s, m);
	std::size_t at = 0, k = 0;
	while (at < bytes.size()) {
		std::size_t n = pieces.empty() ? bytes.size() : pieces[k++ % pieces.size()];
		// The last piece is cut to what is left.
		n = std::min(n, bytes.size() - at);
		crc_feed(s, reinterpret_cast<const unsigned char *>(bytes.data()) + at, n);
		at += n;
	}
	return crc_end(s);
}

TEST(crc, every_catalogue_model_gives_its_check_value_by_each_of_its_names)
{
	const std::vector<catalogue_row> rows = catalogue_rows();
	ASSERT_GT(rows.size(), 90u) << "the catalogue's data file";
	EXPECT_EQ(CRC_CATALOGUE_SIZE, rows.size());
	for (const catalogue_row &r : rows) {
		SCOPED_TRACE(r.name);
		std::string lower = r.name;
		for (char &c : lower)
			c = char(std::tolower(static_cast<unsigned char>(c)));
		// The lowercased name must be found too, and each lookup must lead back to the row's main
		// name.
		std::vector<std::string> names = r.aliases;
		names.push_back(r.name);
		names.push_back(lower);
		for (const std::string &name : names) {
			const crc_named_model *found = crc_model_named(name.c_str());
			ASSERT_NE(found, nullptr) << name;
			EXPECT_EQ(found->name, r.name) << name;
			const crc_model &m = found->model;
			ASSERT_TRUE(crc_model_valid(m));
			EXPECT_EQ(engine_crc(m, "123456789", {}), r.check) << name;
			// Ties the reference to published values, so that the random tests can rely on it.
			EXPECT_EQ(reference_crc(m, "123456789"), r.check) << "the reference itself";
		}
	}
	EXPECT_EQ(crc_model_named("CRC-16/NONE-SUCH"), nullptr);
	// A trailing space must not match the name before it.
	EXPECT_EQ(crc_model_named("CRC-16/ARC "), nullptr);
	EXPECT_EQ(crc_model_named(""), nullptr);
}

TEST(crc, random_models_and_inputs_fed_in_any_pieces_agree_with_the_reference)
{
	random_bytes rng{3600};
	for (int round = 0; round < 400; round++) {
		crc_model m;
		m.width = 3 + unsigned(rng.next(62));
		const std::uint64_t mask = m.width == 64 ? ~0ull : (1ull << m.width) - 1;
		// Three draws fill the word without overlap: bits 34 to 63, 4 to 33 and 0 to 3.
		auto word = [&]() { return ((std::uint64_t(rng.next(1u << 30)) << 34) ^
		    (std::uint64_t(rng.next(1u << 30)) << 4) ^ rng.next(16)) & mask; };
		m.poly = word() | 1;
		// Zero and all ones are drawn often, as random words would hardly ever give them at large
		// widths.
		m.init = rng.next(4) == 0 ? 0 : rng.next(4) == 0 ? mask : word();
		m.refin = rng.next(2) == 0;
		m.refout = rng.next(2) == 0;
		m.xorout = rng.next(3) == 0 ? 0 : word();
		// zlib's polynomial, taken through zlib, with any init and xorout.
		if (round % 8 == 0) {
			m.width = 32;
			m.poly = 0x04C11DB7;
			m.refin = m.refout = true;
			// Both were drawn for the earlier width, which may have been above 32.
			m.init &= 0xFFFFFFFF;
			m.xorout &= 0xFFFFFFFF;
		}
		ASSERT_TRUE(crc_model_valid(m));
		std::string bytes(rng.next(300), '\0');
		for (char &c : bytes)
			c = char(rng.next(256));
		std::vector<std::size_t> pieces;
		// Sizes start at 1, so engine_crc advances at each feed.
		for (int k = 0; k < 5; k++)
			pieces.push_back(rng.next(17) + 1);
		const std::uint64_t want = reference_crc(m, bytes);
		EXPECT_EQ(engine_crc(m, bytes, {}), want) << "width " << m.width << ", round " << round;
		EXPECT_EQ(engine_crc(m, bytes, pieces), want) << "in pieces, round " << round;
	}
}

TEST(crc, models_out_of_their_widths_are_refused)
{
	const crc_model fine = {8, 0x07, 0, false, false, 0};
	EXPECT_TRUE(crc_model_valid(fine));
	// Each model breaks one bound: a width outside 3 to 64, or a value with a bit just above its
	// width, as 0x8 (bit 3) at width 3.
	const crc_model wrong[] = {
	    {2, 0x3, 0, false, false, 0}, {65, 0x3, 0, false, false, 0},
	    {8, 0x107, 0, false, false, 0}, {8, 0x07, 0x100, false, false, 0},
	    {8, 0x07, 0, false, false, 0x100}, {3, 0x8, 0, true, true, 0},
	};
	for (const crc_model &m : wrong)
		EXPECT_FALSE(crc_model_valid(m)) << m.width << " " << m.poly;
	// Values filling all 64 bits are valid, and refin may differ from refout.
	const crc_model widest = {64, ~0ull, ~0ull, true, false, ~0ull};
	EXPECT_TRUE(crc_model_valid(widest));
}

} // namespace

// Inputs of 64 bytes or more fold sixteen bytes at a time where the CPU
// can (carry-less multiplication): every length around the lanes' and
// the blocks' bounds, and long inputs in pieces of any size, for models
// of every narrow width, straight and reflected, against the reference.
TEST(crc, long_inputs_folded_agree_with_the_reference)
{
	random_bytes rng{3601};
	std::string bytes(5000, '\0');
	for (char &c : bytes)
		c = char(rng.next(256));
	std::vector<crc_model> models;
	for (const char *name : {"CRC-32/BZIP2", "CRC-32/ISCSI", "CRC-16/XMODEM", "CRC-16/ARC",
	    "CRC-8/SMBUS", "CRC-24/OPENPGP", "CRC-5/USB", "CRC-3/GSM", "CRC-31/PHILIPS"})
		models.push_back(crc_model_named(name)->model);
	for (int k = 0; k < 12; k++) {
		crc_model m = models[std::size_t(k) % 4];
		m.width = 3 + unsigned(rng.next(30));
		// The width is at most 32 here, so the shift needs no case for 64.
		const std::uint64_t mask = (1ull << m.width) - 1;
		m.poly = ((std::uint64_t(rng.next(1u << 30)) << 2 ^ rng.next(4)) & mask) | 1;
		m.init = std::uint64_t(rng.next(1u << 30)) & mask;
		m.refin = m.refout = k % 2 == 0;
		models.push_back(m);
	}
	for (const crc_model &m : models) {
		SCOPED_TRACE("width " + std::to_string(m.width) + (m.refin ? " reflected" : " straight"));
		crc_state s;
		crc_begin(s, m);
		// Shows that folding is on wherever the CPU has it; otherwise the comparisons below could
		// pass without reaching it.
		EXPECT_EQ(s.folds, crc_fold_available());
		for (std::size_t n = 0; n <= 200; n++)
			ASSERT_EQ(engine_crc(m, bytes.substr(0, n), {}), reference_crc(m, bytes.substr(0, n)))
			    << n << " bytes";
		for (std::size_t n : {255u, 256u, 257u, 1023u, 1024u, 1040u, 5000u}) {
			const std::uint64_t want = reference_crc(m, bytes.substr(0, n));
			EXPECT_EQ(engine_crc(m, bytes.substr(0, n), {}), want) << n << " bytes";
			// Small pieces between large ones make the state carry over between feeds. The sizes
			// add up to 1008, so 5000 bytes go round the list four times and end 40 bytes into the
			// piece of 80.
			EXPECT_EQ(engine_crc(m, bytes.substr(0, n), {64, 1, 100, 63, 700, 80}), want)
			    << n << " bytes in pieces";
		}
	}
}
