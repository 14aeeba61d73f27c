// Intel HEX and S-record lines read both ways: a well-formed record's line
// taken at once, and every line found by its line end with its pairs
// decoded after (line_agreement.h). Built twice, with the host's wide
// decoder and with the portable one alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "line_agreement.h"
#include "seeded_random.h"

namespace {

using line_agreement::disagreement;
using line_agreement::IHEX;
using line_agreement::record_kind;
using line_agreement::SREC;

std::string
pair_of(unsigned value, bool lower)
{
	const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
	return {digits[value >> 4 & 0xF], digits[value & 0xF]};
}

// A record's line without its line end: the lead, an S-record's type
// digit, the count and as many pairs as it asks, in either case.
std::string
record_line(random_bytes &r, record_kind kind, unsigned count)
{
	std::string line(1, char(kind.lead));
	if (kind.lead == 'S')
		line += char('0' + r.next(10));
	const bool mixed = r.next(4) == 0, lower = r.next(3) == 0;
	line += pair_of(count, lower);
	for (unsigned i = 1; i < count + kind.extra; i++)
		line += pair_of(unsigned(r.next(256)), mixed ? r.next(2) == 0 : lower);
	return line;
}

// Characters that lie next to the hex digits, or are none of them in
// other ways.
const unsigned char strangers[] = {0x00, '\t', ' ', '/', ':', '@', 'G', '`', 'g', 0x7F, 0x80,
    0xB0, 0xC1, 0xE6, 0xFF, 0x1A, '\r', 0x10, 0x19, 0x41 | 0x80};

std::string
random_text(random_bytes &r, record_kind kind, std::size_t lines)
{
	std::string text;
	for (std::size_t i = 0; i < lines; i++) {
		std::string line;
		switch (r.next(12)) {
		case 0:
			line = r.next(2) == 0 ? "" : " \t ";
			break;
		case 1:
			line = kind.lead == ':' ? "S1030000FC" : ":00000001FF";
			break;
		default: {
			const unsigned count = r.next(5) == 0 ? unsigned(r.next(256)) :
			    unsigned(r.next(40));
			line = record_line(r, kind, count);
			break;
		}
		}
		switch (r.next(8)) {
		case 0:		// a character changed
			if (!line.empty())
				line[r.next(line.size())] = char(r.next(3) == 0 ? r.next(256) :
				    strangers[r.next(sizeof strangers)]);
			break;
		case 1:		// one character too few or too many
			if (!line.empty() && r.next(2) == 0)
				line.pop_back();
			else
				line += "0";
			break;
		case 2:		// a pair too many
			line += "00";
			break;
		default:
			break;
		}
		static const char *const ends[] = {"\n", "\r\n", "\n", "\r\n", "\r\r\n", "\x1A\n",
		    "\x1A\r\n", "\r"};
		// A DOS end-of-file byte ends the text: the long texts have none.
		const bool last_ends = lines < 100 && r.next(40) == 0;
		text += line + (last_ends ? ends[5 + r.next(3)] : ends[r.next(5)]);
	}
	// Sometimes the last line has no line end.
	if (!text.empty() && r.next(3) == 0)
		text.pop_back();
	return text;
}

TEST(text_lines, both_readings_agree_on_seeded_texts)
{
	for (record_kind kind : {IHEX, SREC}) {
		std::uint64_t taken = 0;
		for (std::uint64_t seed = 1; seed <= 300; seed++) {
			random_bytes r{seed * 7919 + kind.lead};
			// Some texts run past the buffer, several times.
			const std::size_t lines = seed % 10 == 0 ? 4000 : r.next(60);
			const std::string text = random_text(r, kind, lines);
			EXPECT_EQ(disagreement(text, kind, &taken), "") << char(kind.lead) << " seed "
			    << seed;
		}
		EXPECT_GT(taken, 10000u);
	}
}

// A record whose line the buffer's end cuts at every place: in its lead,
// its pairs, before its line end and between CR and LF. It is read when
// the rest arrives, and the records after it are taken at once again.
TEST(text_lines, a_record_cut_by_the_buffer_end)
{
	for (record_kind kind : {IHEX, SREC}) {
		for (const char *end : {"\n", "\r\n"}) {
			for (std::size_t k = 0; k <= 48; k++) {
				random_bytes r{k + 1};
				// The first line fills the buffer but for k bytes.
				std::string text(65536 - k - 1, ' ');
				text += "\n";
				for (int i = 0; i < 4; i++)
					text += record_line(r, kind, 16) + end;
				std::uint64_t taken = 0;
				EXPECT_EQ(disagreement(text, kind, &taken), "") << char(kind.lead) << " cut "
				    << k << (end[0] == '\r' ? " CR LF" : " LF");
				EXPECT_GE(taken, 3u);
			}
		}
	}
}

// The last record ends the file with CR and no LF, after the line before
// it was cut by the buffer's end and the rest read: past the text's end
// the buffer still holds the first fill's bytes, and a line end among
// them must not be taken for the record's.
TEST(text_lines, a_last_cr_before_stale_bytes)
{
	for (record_kind kind : {IHEX, SREC}) {
		for (std::size_t m = 1; m <= 40; m++) {
			random_bytes r{m + 100};
			const std::string record = record_line(r, kind, 16);
			// The line cut: m bytes in the first fill, 5 more and its
			// LF after. The second fill ends where the first had a LF.
			const std::size_t end = m + 6 + record.size() + 1;
			std::string text(end, ' ');
			text += "\n";
			text += std::string(65536 - m - 1 - text.size(), ' ') + "\n";
			text += std::string(m + 5, ' ') + "\n";
			text += record + "\r";
			EXPECT_EQ(disagreement(text, kind), "") << char(kind.lead) << " cut " << m;
		}
	}
}

// One character that is no hex digit at every place of a short and of
// the longest record: never taken at once, and refused where
// record_bytes refuses it.
TEST(text_lines, a_stranger_at_every_place)
{
	for (record_kind kind : {IHEX, SREC}) {
		for (unsigned count : {16u, 255u}) {
			random_bytes r{count};
			const std::string good = record_line(r, kind, count);
			for (std::size_t at = kind.prefix; at < good.size(); at++) {
				for (unsigned char c : strangers) {
					std::string line = good;
					line[at] = char(c);
					const std::string text = line + "\n" + good + "\n";
					std::uint64_t taken = 0;
					EXPECT_EQ(disagreement(text, kind, &taken), "")
					    << char(kind.lead) << count << " at " << at << " 0x" << std::hex
					    << unsigned(c);
					// A DOS end-of-file byte at the line's end ends the
					// text: the good line after it is refused.
					const bool dos_end = c == 0x1A && at + 1 == good.size();
					EXPECT_EQ(taken, dos_end ? 0u : 1u) << at;
				}
			}
		}
	}
}

}  // namespace
