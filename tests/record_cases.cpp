/*
 * Holds the loader's expected behaviour as data: a table that pairs each input with its exact
 * console text and image, and a generator of damaged files for which no answer is stored. Most
 * inputs are put together with the record writer and then cut or extended by hand where a case
 * needs a broken record. The constants are initialized in the order they stand here, so the byte
 * strings must stay above the table that uses them. The generator depends only on its arguments,
 * so a seed and index that failed once give the same file again.
 */
#include "record_cases.h"

#include "record_writer.h"

using namespace std::string_literals;

namespace {

// Bytes that a line-oriented or text-minded loader would mangle.
const std::string awkward = "\x00\x0A\x0D\xFF\x80\x5B\x58\x3B"s;

// Repeatable filler from a linear congruential generator whose unsigned arithmetic wraps at 32
// bits. The same seed and length always give the same bytes.
std::string
bytes_from(unsigned seed, std::size_t n)
{
	std::string bytes;
	for (std::size_t i = 0; i < n; i++) {
		seed = seed * 1103515245u + 12345u;
		// The byte comes from bits 16 to 23, because the low bits of such a generator repeat after
		// a few steps. Seed 1 becomes 0x41C67EA6, which gives 0xC6.
		bytes += char(seed >> 16);
	}
	return bytes;
}

// One byte, a full group of three, a group and one more, and the longest record. Placed one after
// another from 0x200 they fill 56 bytes, up to 0x237.
const std::string b1 = bytes_from(1, 1), b3 = bytes_from(3, 3), b4 = bytes_from(4, 4),
    b48 = bytes_from(48, 48);

} // namespace

// Spelled out rather than built with the record writer, so that the writer can be tested against
// it. It contains no zero byte, so the conversion from a C string keeps all of it.
const std::string worked_example =
    "\x5B\x41\x30\x30\x31\x30\x30\x30\x42\x44\x0A"
    "\x5B\x44\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80\x42\x32\x0A"
    "\x5B\x43\x30\x30\x30\x30\x30\x31\x30\x46\x0A"
    "\x58";

// Each row gives name, input, console and image. Text with a zero byte needs the s suffix or a
// counted string, or it ends early, and literals are split after a hex escape when a digit
// follows, or the escape would swallow it. "? csum fail" with a space is a check record's
// mismatch, "?csum fail" a record's own checksum. Images are sums of pieces: in
// bad_addr_first_digit_clears_addr_and_sum, one byte at 0 plus 0x2F zeros puts the last byte at
// 0x30.
const std::vector<record_case> record_cases = {
    // Well-formed files.
    {"worked_example", worked_example, "Base: 0x00001000\n",
	image_at(0x1000, "\x01\x02\x03\x0A\xFF")},
    {"awkward_bytes_stored_as_they_are", addr_record(0) + data_record(awkward) +
	check_record(data_sum_of(awkward)), "Base: 0x00000000\n", awkward},
    {"lengths_1_3_4_48_fill_consecutive_addresses", addr_record(0x200) +
	data_record(b1) + data_record(b3) + data_record(b4) + data_record(b48) +
	check_record(data_sum_of(b1 + b3 + b4 + b48)), "Base: 0x00000200\n",
	image_at(0x200, b1 + b3 + b4 + b48)},
    {"gaps_read_as_zero", addr_record(0x10) + data_record("\xAA") +
	addr_record(0x20) + data_record("\xBB"), "Base: 0x00000010\nBase: 0x00000020\n",
	image_at(0x10, "\xAA" + std::string(15, '\0') + "\xBB")},
    {"later_byte_wins", addr_record(5) + data_record("\x01\x02") + addr_record(5) +
	data_record("\x03"), "Base: 0x00000005\nBase: 0x00000005\n",
	image_at(5, "\x03\x02")},
    {"data_before_any_address_starts_at_0", data_record("\x01\x02") + check_record(3),
	"", "\x01\x02"},
    {"lower_case_hex_digits", "[A000fff5e\n" + data_record("\x0A") + "[C0000000a\n",
	"Base: 0x00000fff\n", image_at(0xFFF, "\x0A")},
    {"bytes_between_elements_skipped", "  junk\t\r\n\n  " + addr_record(0x20) + " \x80 " +
	data_record("\x11"), "Base: 0x00000020\n", image_at(0x20, "\x11")},
    {"length_0_with_one_data_char", addr_record(0x10) + with_csum("[D\x80\xBF") + "\n" +
	data_record("\x01"), "Base: 0x00000010\n", image_at(0x10, "\x01")},

    // Comment lines and line ends.
    {"comments_lf", ";hello\n;world\n", "hello\nworld\n", ""},
    {"comments_cr", ";a\r;b\r", "a\nb\n", ""},
    {"comments_cr_lf", ";a\r\n;b\r\n", "a\nb\n", ""},
    {"comment_without_line_end", ";tail", "tail", ""},
    {"comment_echoes_any_byte_and_starts_nothing", ";\x00\xFF[A X\x80\n;after\n"s,
	"\x00\xFF[A X\x80\nafter\n"s, ""},

    // The end mark.
    {"end_mark_ends_the_run", ";one\nX;two\n" + addr_record(0) + data_record("\x01"),
	"one\n", ""},
    {"end_mark_after_check_digits_is_swallowed", addr_record(0) + data_record("\x05") +
	"[C00000005X;hidden\n;shown\nX", "Base: 0x00000000\nshown\n", "\x05"},

    // Check records.
    {"check_match_prints_nothing_and_hides_its_line", addr_record(0) +
	data_record("\x05") + "[C00000005 not shown\n", "Base: 0x00000000\n", "\x05"},
    {"check_mismatch_has_no_line_break", addr_record(0) + data_record("\x05") +
	"[C00000006 not shown\n;next\n", "Base: 0x00000000\n? csum failnext\n", "\x05"},
    {"check_mismatch_cr_lf", addr_record(0) + data_record("\x05") +
	"[C00000006\r\n;next\r\n", "Base: 0x00000000\n? csum failnext\n", "\x05"},
    {"check_records_check_the_running_total", addr_record(0) + data_record("\x01") +
	check_record(1) + data_record("\x02") + check_record(3) + check_record(1),
	"Base: 0x00000000\n? csum fail", "\x01\x02"},
    {"check_counts_from_the_last_address_record", addr_record(0) + data_record("\x01\x02") +
	addr_record(0x10) + data_record("\x03") + check_record(3) + check_record(6),
	"Base: 0x00000000\nBase: 0x00000010\n? csum fail", image_at(0, "\x01\x02") +
	image_at(14, "\x03")},
    {"check_bad_digit", "[C0000G0\n", "?bad csum0\n", ""},
    {"check_bad_first_digit", "[C 00\n", "?bad csum00\n", ""},
    {"check_cut_by_end_of_file", "[C0000", "", ""},

    // Broken type and length.
    {"bad_type_lower_case", "[a rest\n", "?bad type rest\n", ""},
    {"bad_type_lone_lf_takes_the_next_line", "[\n" + addr_record(0x10) + ";x\n",
	"?bad type" + addr_record(0x10) + "x\n", ""},
    {"bad_type_cr_lf_spares_the_next_line", "[\r\n" + addr_record(0x10) +
	data_record("\x07"), "?bad type\nBase: 0x00000010\n", image_at(0x10, "\x07")},
    {"bad_length_above_48", "[D\xB1\x80\x80\x80\x80" "00\n",
	"?bad length\x80\x80\x80\x80" "00\n", ""},
    {"bad_length_below_0x80", "[D\x7F\n", "?bad length\n", ""},

    // Broken data characters.
    {"bad_data_third_char_places_nothing", addr_record(0x40) +
	"[D\x83\x81\x82\x7F\x83" "C4\n", "Base: 0x00000040\n?bad data\x83" "C4\n", ""},
    {"too_few_data_chars", "[D\x83\x81\x82\x83" "AB\n", "?bad dataB\n", ""},
    {"length_0_then_checksum", "[D\x80" "00\n", "?bad data0\n", ""},
    {"length_0_then_two_data_chars", "[D\x80\x80\x80" "00\n", "?bad csum00\n", ""},
    {"cut_by_end_of_file_keeps_complete_groups", addr_record(0) +
	data_record("\x11\x22\x33\x44\x55\x66").substr(0, 3 + 4 + 2),
	"Base: 0x00000000\n", "\x11\x22\x33"},

    // Broken addresses.
    {"bad_addr_first_digit_clears_addr_and_sum", addr_record(0x30) + data_record("\x01") +
	"[AZ12\n" + data_record("\x02") + check_record(2),
	"Base: 0x00000030\n?bad addr12\n", image_at(0, "\x02") + image_at(0x2F, "\x01")},
    {"bad_addr_third_digit_keeps_two", "[A12G456\n" + data_record("\x09"),
	"?bad addr456\n", image_at(0x12, "\x09")},
    {"addr_cut_after_six_digits_lf", "[A001000\n" + data_record("\x01"),
	"Base: 0x00001000\n?bad csum" + data_record("\x01"), ""},
    {"addr_cut_after_six_digits_cr_lf", "[A001000\r\n" + data_record("\x01"),
	"Base: 0x00001000\n?bad csum\n", image_at(0x1000, "\x01")},

    // Broken checksums and record ends.
    {"bad_csum_low_digit", "[A001000BG\n", "Base: 0x00001000\n?bad csum\n", ""},
    {"addr_csum_fail_still_sets_the_address", "[A00100000\n" + data_record("\x01"),
	"Base: 0x00001000\n?csum fail\n", image_at(0x1000, "\x01")},
    {"data_csum_fail_keeps_its_bytes", addr_record(0) +
	data_record("\x01").substr(0, 7) + "00\n" + check_record(1),
	"Base: 0x00000000\n?csum fail\n", "\x01"},
    {"too_long_space", "[A001000BD \n", "Base: 0x00001000\n?too long\n", ""},
    {"too_long_semicolon", "[A001000BD;rest\n", "Base: 0x00001000\n?too longrest\n", ""},
    {"too_long_data_record", addr_record(0) + data_record("\x01").substr(0, 9) + "Z!\n",
	"Base: 0x00000000\n?too long!\n", "\x01"},
};


// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// record_case.
void
PrintTo(const record_case &c, std::ostream *os)
{
	*os << c.name;
}

std::string
broken_record_file(unsigned &seed, int index)
{
	const std::string alphabet = "[];ACDX0123456789ABCDEFabcdefG \r\n\x80\x85\xB0\xBF\x7F\xFF";
	// Gives a number from 0 to n - 1, so n must not be 0, and advances the caller's seed. From
	// seed 1 the first call, next(0x1000), returns 0x67E.
	auto next = [&seed](unsigned n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	// The comment line is echoed by the loader, so the console usually shows which file it was.
	std::string input = ";file " + std::to_string(index) + "\n";
	for (int block = 0; block < 3; block++) {
		std::string bytes;
		input += addr_record(next(0x1000));
		for (int rec = 0; rec < 3; rec++) {
			std::string data;
			// Lengths run from 1 to 48, the range data_record accepts without throwing.
			for (unsigned i = 0, n = 1 + next(48); i < n; i++)
				data += char(next(256));
			input += data_record(data);
			bytes += data;
		}
		// About one check record in four gets a sum that is 1 too high, so mismatches occur even
		// in files that take no damage.
		input += check_record(data_sum_of(bytes) + (next(4) == 0));
	}
	// In half the files a comment follows the end mark, and it would show on the console if the
	// loader read on.
	if (next(2) == 0)
		input += "X;after\n";
	// Up to five changes, none in about a sixth of the files, which stay as the writer made them.
	for (unsigned hits = next(6); hits > 0; hits--) {
		// The size is taken anew each time because erasing and inserting change it. It cannot
		// reach 0: five erasures are fewer than the first line's bytes.
		std::size_t at = next(unsigned(input.size()));
		switch (next(3)) {
		case 0:
			input[at] = alphabet[next(unsigned(alphabet.size()))];
			break;
		case 1:
			input.erase(at, 1);
			break;
		default:
			input.insert(at, 1, next(2) == 0 ? '\n' : '\r');
		}
	}
	// Runs last and over the whole file, so the rule about '?' holds whichever step a byte came
	// from.
	for (char &ch : input)
		if (ch == '?')
			ch = '!';
	return input;
}
