#include "reference_reader.h"

#include <cstdio>

namespace {

struct reader {
	const unsigned char *file;
	std::size_t size;
	std::size_t at = 0;
	std::uint32_t load_address = 0;
	std::uint32_t data_sum = 0;
	reference_load out;

	bool more() const { return at < size; }
	unsigned char take() { return file[at++]; }

	static bool line_end(unsigned char c) { return c == '\n' || c == '\r'; }

	static int digit(unsigned char c)
	{
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		return -1;
	}

	// The text of a line up to its end, which becomes one line break; a
	// file that ends first ends the text there.
	void echo_line()
	{
		while (more()) {
			unsigned char c = take();
			if (line_end(c)) {
				out.console += '\n';
				return;
			}
			out.console += char(c);
		}
	}

	// A check record's rest of line: read, not shown, no line break.
	void swallow_line()
	{
		while (more() && !line_end(take())) {
		}
	}

	// A broken record: its message, then the rest of the line after the
	// byte that broke it.
	void broken(const char *message)
	{
		out.console += message;
		echo_line();
	}

	// The two checksum digits, then the line end that closes the record.
	void checksum_and_end(unsigned sum)
	{
		int value = 0;
		for (int i = 0; i < 2; i++) {
			if (!more())
				return;
			int d = digit(take());
			if (d < 0)
				return broken("?bad csum");
			value = value * 16 + d;
		}
		if (unsigned(value) != (sum & 0xFF))
			return broken("?csum fail");
		if (more() && !line_end(take()))
			broken("?too long");
	}

	void address_record(unsigned sum)
	{
		for (int i = 0; i < 6; i++) {
			if (!more())
				return;
			unsigned char c = take();
			// The first digit's byte clears both, whatever it is.
			if (i == 0)
				load_address = data_sum = 0;
			sum += c;
			int d = digit(c);
			if (d < 0)
				return broken("?bad addr");
			load_address = load_address * 16 + unsigned(d);
		}
		char line[32];
		std::snprintf(line, sizeof line, "Base: 0x%08x\n", unsigned(load_address));
		out.console += line;
		checksum_and_end(sum);
	}

	static bool data_char(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

	void data_record(unsigned sum)
	{
		if (!more())
			return;
		unsigned char length = take();
		sum += length;
		if (length < 0x80 || length > 0xB0)
			return broken("?bad length");
		unsigned owed = length - 0x80;
		// No bytes: still one data character, which carries nothing.
		unsigned groups = owed == 0 ? 0 : (owed + 2) / 3;
		if (owed == 0) {
			if (!more())
				return;
			unsigned char c = take();
			sum += c;
			if (!data_char(c))
				return broken("?bad data");
		}
		for (unsigned g = 0; g < groups; g++) {
			std::uint32_t value = 0;
			for (unsigned k = 0; k < 4; k++) {
				if (!more())
					return;
				unsigned char c = take();
				sum += c;
				if (!data_char(c))
					return broken("?bad data");
				value |= std::uint32_t(c - 0x80) << (6 * k);
			}
			for (unsigned b = 0; b < 3 && owed > 0; b++, owed--) {
				std::uint8_t byte = std::uint8_t(value >> (8 * b));
				out.placed.emplace_back(load_address++, byte);
				data_sum += byte;
			}
		}
		checksum_and_end(sum);
	}

	void check_record()
	{
		std::uint32_t expected = 0;
		for (int i = 0; i < 8; i++) {
			if (!more())
				return;
			int d = digit(take());
			if (d < 0)
				return broken("?bad csum");
			expected = expected * 16 + unsigned(d);
		}
		if (expected != data_sum)
			out.console += "? csum fail";
		swallow_line();
	}

	void record()
	{
		if (!more())
			return;
		unsigned char type = take();
		unsigned sum = '[' + type;
		if (type == 'A')
			address_record(sum);
		else if (type == 'D')
			data_record(sum);
		else if (type == 'C')
			check_record();
		else
			broken("?bad type");
	}

	void file_body()
	{
		while (more()) {
			unsigned char c = take();
			if (c == 'X') {
				out.end_mark = true;
				break;
			}
			if (c == ';')
				echo_line();
			else if (c == '[')
				record();
		}
		out.read = at;
	}
};

} // namespace

reference_load
read_reference(const unsigned char *file, std::size_t size)
{
	reader r{file, size, 0, 0, 0, {}};
	r.file_body();
	return r.out;
}

std::string
image_of(const reference_load &load)
{
	std::string image;
	for (auto [addr, byte] : load.placed) {
		if (addr >= image.size())
			image.resize(std::size_t(addr) + 1, '\0');
		image[addr] = char(byte);
	}
	return image;
}
