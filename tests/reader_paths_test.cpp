// The reader's whole-line decoder against its byte parser, which defines
// what every byte does: files of random blocks from a fixed seed, as
// written and with bytes broken, cut short or given other line ends, fed
// whole, a byte at a time and in random pieces, must report the same in
// both, runs and all.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "flrload.h"
#include "path_agreement.h"
#include "seeded_random.h"

namespace {

// A record file of random blocks: address records, data records of every
// length (0 and 48 among them), check records right and wrong, comments,
// LF or CR LF; long runs past the reader's 64 KiB gathering sometimes.
std::string
random_file(random_bytes &rng)
{
	std::string file;
	unsigned char record[MAX_RECORD_BYTES];
	const bool crlf = rng.next(4) == 0;
	auto add = [&](std::size_t len) {
		std::string line(reinterpret_cast<char *>(record), len);
		if (crlf && !line.empty() && line.back() == '\n')
			line.insert(line.size() - 1, "\r");
		file += line;
	};
	const int blocks = int(rng.next(5)) + 1;
	for (int b = 0; b < blocks; b++) {
		if (rng.next(4) == 0)
			file += ";a comment\n";
		// Some blocks start before any address record, or near its reach.
		if (b > 0 || rng.next(8) != 0) {
			std::uint32_t address = rng.next(3) == 0 ? std::uint32_t(0xFFFFFF - rng.next(200)) :
			    std::uint32_t(rng.next(0x20000));
			add(encode_addr_record(address, record));
		}
		std::uint32_t sum = 0;
		// A long run fills the reader's 64 KiB of gathering to its last
		// bytes, with records of one length or of any.
		const int long_run = rng.next(10) == 0 ? int(rng.next(2)) + 1 : 0;
		const int records = long_run != 0 ? 2800 : int(rng.next(12));
		for (int r = 0; r < records; r++) {
			unsigned char data[MAX_DATA_BYTES];
			std::size_t n = long_run == 1 ? MAX_DATA_BYTES : rng.next(MAX_DATA_BYTES + 1);
			for (std::size_t i = 0; i < n; i++) {
				data[i] = static_cast<unsigned char>(rng.next(256));
				sum += data[i];
			}
			add(encode_data_record(data, n, record));
		}
		if (rng.next(3) != 0)
			add(encode_check_record(rng.next(5) == 0 ? sum + 1 : sum, record));
	}
	if (rng.next(5) != 0)
		file += "X\n";
	return file;
}

// A record's byte changed and its checksum made right again, so that the
// change comes through as what it is rather than as a checksum's fault:
// a data character out of range, another length, another type. The
// checksum's digits in either case.
void
change_within_a_record(std::string &file, random_bytes &rng)
{
	std::size_t start = file.find('[', rng.next(file.size()));
	if (start == std::string::npos)
		return;
	std::size_t end = file.find_first_of("\r\n", start);
	if (end == std::string::npos || end - start < 5 || file[start + 1] == 'C')
		return;
	const std::size_t sum_at = end - 2;
	const std::size_t at = start + 1 + rng.next(sum_at - start - 1);
	static const unsigned char choices[] = {0x41, 0x7F, 0xC0, 0xFF, 0x80, 0xB0, 0xB1, 'A', 'C'};
	file[at] = char(rng.next(2) == 0 ? choices[rng.next(sizeof choices)] : rng.next(256));
	unsigned sum = 0;
	for (std::size_t i = start; i < sum_at; i++)
		sum += static_cast<unsigned char>(file[i]);
	const char *digits = rng.next(2) == 0 ? "0123456789ABCDEF" : "0123456789abcdef";
	file[sum_at] = digits[(sum >> 4) & 0xF];
	file[sum_at + 1] = digits[sum & 0xF];
}

// The file as written, and broken: bytes changed, a piece cut out, the
// end cut off, a line end taken away, a record changed within.
std::string
broken(std::string file, random_bytes &rng)
{
	if (file.empty())
		return file;
	switch (rng.next(6)) {
	case 5:
		for (int k = int(rng.next(3)) + 1; k > 0; k--)
			change_within_a_record(file, rng);
		break;
	case 0:
		break;
	case 1:
		for (int k = int(rng.next(4)) + 1; k > 0; k--)
			file[rng.next(file.size())] = char(rng.next(256));
		break;
	case 2: {
		std::size_t at = rng.next(file.size());
		file.erase(at, rng.next(80) + 1);
		break;
	}
	case 3:
		file.resize(rng.next(file.size()));
		break;
	case 4: {
		std::size_t at = file.find('\n', rng.next(file.size()));
		if (at != std::string::npos)
			file.erase(at, 1);
		break;
	}
	}
	return file;
}

// A run that the last record fills to exactly the reader's 64 KiB: 1364
// records of 48 bytes, one of 16, and one of 48 that ends at its last
// byte; then one more.
TEST(reader_paths, a_run_filled_to_its_last_byte)
{
	unsigned char record[MAX_RECORD_BYTES], data[MAX_DATA_BYTES];
	std::string file(reinterpret_cast<char *>(record), encode_addr_record(0x1000, record));
	std::size_t lengths[1367];
	for (std::size_t &n : lengths)
		n = MAX_DATA_BYTES;
	lengths[1364] = 16;
	for (std::size_t r = 0; r < 1367; r++) {
		for (std::size_t i = 0; i < lengths[r]; i++)
			data[i] = static_cast<unsigned char>(r * 7 + i);
		file.append(reinterpret_cast<char *>(record),
		    encode_data_record(data, lengths[r], record));
	}
	file += "X\n";
	const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
	EXPECT_EQ(path_agreement::reading(bytes, file.size(), {}, true),
	    path_agreement::reading(bytes, file.size(), {}, false));
}

// Every well-formed data line goes the fast way, whatever its length,
// its checksum's digits or its line end, and whether it starts a run or
// continues one: only the lines of the byte parser's own cases do not.
TEST(reader_paths, well_formed_lines_take_the_whole_line_decoder)
{
	unsigned char record[MAX_RECORD_BYTES], data[MAX_DATA_BYTES];
	random_bytes rng{7};
	for (const char *line_end : {"\n", "\r\n", "\r"}) {
		std::string file;
		std::uint64_t lines = 0;
		for (int block = 0; block < 3; block++) {
			std::size_t len = encode_addr_record(std::uint32_t(0x1000 * block + 0xFFD000), record);
			file.append(reinterpret_cast<char *>(record), len - 1).append(line_end);
			for (std::size_t n = 1; n <= MAX_DATA_BYTES; n++, lines++) {
				for (std::size_t i = 0; i < n; i++)
					data[i] = static_cast<unsigned char>(rng.next(256));
				len = encode_data_record(data, n, record);
				// Checksums in lower case too, 0 among their digits.
				if (n % 2 == 0)
					for (std::size_t i = len - 3; i < len - 1; i++)
						record[i] = static_cast<unsigned char>(std::tolower(record[i]));
				file.append(reinterpret_cast<char *>(record), len - 1).append(line_end);
			}
		}
		file += "X\n";
		flr_reader *r = flr_reader_new(nullptr);
		ASSERT_NE(r, nullptr);
		ASSERT_EQ(flr_reader_feed(r, file.data(), file.size(), nullptr), FLR_OK);
		EXPECT_EQ(reader_fast_lines(r), lines) << "line end " << (line_end[0] == '\r' ? "CR" : "LF");
		flr_summary s = FLR_SUMMARY_INIT;
		EXPECT_EQ(flr_reader_finish(r, &s, nullptr), FLR_OK);
		EXPECT_EQ(s.errors, 0u);
		flr_reader_free(r);
	}
}

// A data line of every length with one character out of range at each
// data position in turn, its record checksum made right for it: only the
// character itself can tell the whole-line decoder to leave the line to
// the byte parser, which reports it.
TEST(reader_paths, a_bad_data_character_anywhere_with_a_right_checksum)
{
	unsigned char record[MAX_RECORD_BYTES], data[MAX_DATA_BYTES];
	random_bytes rng{35};
	const std::string address(reinterpret_cast<char *>(record), encode_addr_record(0x100, record));
	for (std::size_t n = 1; n <= MAX_DATA_BYTES; n++) {
		for (std::size_t i = 0; i < n; i++)
			data[i] = static_cast<unsigned char>(rng.next(256));
		const std::size_t len = encode_data_record(data, n, record);
		const std::size_t sum_at = len - 3;	// the checksum's digits, then LF
		for (std::size_t at = 3; at < sum_at; at++) {
			for (unsigned char bad : {0x00, 0x41, 0x7F, 0xC0, 0xFF}) {
				std::string line(reinterpret_cast<char *>(record), len);
				line[at] = char(bad);
				unsigned sum = 0;
				for (std::size_t k = 0; k < sum_at; k++)
					sum += static_cast<unsigned char>(line[k]);
				line[sum_at] = "0123456789ABCDEF"[(sum >> 4) & 0xF];
				line[sum_at + 1] = "0123456789ABCDEF"[sum & 0xF];
				const std::string file = address + line + "X\n";
				const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
				const std::string fast = path_agreement::reading(bytes, file.size(), {}, true);
				ASSERT_EQ(fast, path_agreement::reading(bytes, file.size(), {}, false))
				    << "length " << n << ", 0x" << std::hex << unsigned(bad) << " at " << std::dec
				    << at;
				ASSERT_NE(fast.find("bad_data"), std::string::npos) << fast;
			}
		}
	}
}

TEST(reader_paths, the_whole_line_decoder_reports_as_the_byte_parser)
{
	random_bytes rng{2026};
	int fast_lines = 0;
	for (int round = 0; round < 400; round++) {
		const std::string file = broken(random_file(rng), rng);
		const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
		std::vector<std::vector<std::size_t>> ways = {{}, {1}, {}};
		for (int k = 0; k < 20; k++)
			ways.back().push_back(rng.next(200) + 1);
		for (const auto &pieces : ways) {
			if (pieces.size() == 1 && file.size() > 20000)
				continue;	// a byte at a time: the short files are enough
			std::string fast = path_agreement::reading(bytes, file.size(), pieces, true);
			std::string slow = path_agreement::reading(bytes, file.size(), pieces, false);
			ASSERT_EQ(fast, slow) << "round " << round << ", " << pieces.size() << " piece sizes";
		}
		// A handler that stops the reading, at one of its first calls.
		const int stop = int(rng.next(6)) + 1;
		ASSERT_EQ(path_agreement::reading(bytes, file.size(), ways[2], true, stop),
		    path_agreement::reading(bytes, file.size(), ways[2], false, stop))
		    << "round " << round << ", stopped at call " << stop;
		fast_lines += file.find("[D") != std::string::npos;
	}
	// The decoder had data lines to decode, not only refusals.
	EXPECT_GT(fast_lines, 200);
}

} // namespace
