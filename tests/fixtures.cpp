/*
 * Builds test inputs and runs tools on them: repeatable byte strings, single checksummed Intel HEX
 * and S-record lines, and sources for the cross compilers. The record builders assemble raw bytes,
 * sum them, and only then turn the whole into hex digits. The runners all go through run_tool in
 * the caller's scratch directory, and the two script checks turn its result into a gtest
 * assertion.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

std::string
pattern_bytes(unsigned seed, std::size_t n)
{
	std::string b;
	// Successive bytes differ by 31 modulo 256, and as 31 is odd the values repeat only after 256
	// bytes; seed 0 starts 1, 32, 63.
	for (std::size_t i = 0; i < n; i++)
		b.push_back(char((i * 31 + seed * 17 + 1) % 256));
	return b;
}

static std::string
hex_digits(const std::string &bytes)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string text;
	// Unsigned, so that bytes from 0x80 up do not give a negative index.
	for (unsigned char c : bytes) {
		text += digits[c >> 4];
		text += digits[c & 15];
	}
	return text;
}

std::string
ihex_record(unsigned type, unsigned offset, const std::string &bytes)
{
	std::string body = {char(bytes.size()), char(offset >> 8), char(offset & 0xFF), char(type)};
	body += bytes;
	unsigned sum = 0;
	for (unsigned char c : body)
		sum += c;
	// The checksum brings the sum of all bytes to zero modulo 256: type 1, offset 0 and no data
	// sum to 1, giving :00000001FF.
	return ":" + hex_digits(body + char(-sum & 0xFF)) + "\n";
}

std::string
srec_record(unsigned type, std::uint32_t address, const std::string &bytes)
{
	static const unsigned address_size[] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
	std::string body;
	for (unsigned i = address_size[type]; i-- > 0;)
		body += char(address >> (8 * i) & 0xFF);
	body += bytes;
	// The count covers address, data and the checksum still to come, and goes in before the
	// summing, which includes it: type 9 at address 0 has count 3 and sum 3, giving S9030000FC.
	body.insert(body.begin(), char(body.size() + 1));
	unsigned sum = 0;
	for (unsigned char c : body)
		sum += c;
	return "S" + std::to_string(type) + hex_digits(body + char(~sum & 0xFF)) + "\n";
}

std::string
hex_byte(unsigned char c)
{
	static const char digits[] = "0123456789ABCDEF";
	return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

const char avr_program_source[] =
    "__attribute__((section(\".eeprom\"))) unsigned char calibration[4] = {1, 2, 3, 4};\n"
    "__attribute__((section(\".fuse\"))) unsigned char fuses[3] = {0xE2, 0xD9, 0xFF};\n"
    "__attribute__((section(\".lock\"))) unsigned char lockbits = 0xFC;\n"
    "volatile unsigned char counter = 7;\n"
    "const char banner[] __attribute__((used)) = \"flrload test\";\n"
    "int main(void) { for (;;) counter++; }\n";

const char cortex_m_program_source[] =
    "extern unsigned long _estack;\n"
    "void reset(void);\n"
    "__attribute__((section(\".isr_vector\"), used)) void (*const vectors[])(void) =\n"
    "    {(void (*)(void))&_estack, reset};\n"
    "static const char table[] = \"cortex-m table\";\n"
    "volatile int sink;\n"
    "int state = 5;\n"
    "void reset(void) { for (;;) sink = table[state++ & 7]; }\n";

// _estack comes to 0x20005000, the first word of the vectors.
const char cortex_m_linker_script[] =
    "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K\n"
    "  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 20K }\n"
    "_estack = ORIGIN(RAM) + LENGTH(RAM);\n"
    "SECTIONS {\n"
    "  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH\n"
    "  .text : { *(.text*) *(.rodata*) } > FLASH\n"
    "  .data : { *(.data*) } > RAM AT > FLASH\n"
    "  .bss : { *(.bss*) } > RAM\n"
    "}\n";

tool_result
pack(const scratch_dir &dir, std::vector<std::string> args)
{
	return run_tool(dir, {.args = std::move(args), .program = flrpack_path()});
}

tool_result
check(const scratch_dir &dir, std::vector<std::string> args)
{
	return run_tool(dir, {.args = std::move(args), .program = flrcheck_path()});
}

tool_result
shell(const scratch_dir &dir, const std::string &script)
{
	return run_tool(dir, {.args = {"-c", "set -e; " + script}, .program = "/bin/sh"});
}

testing::AssertionResult
script_succeeds(const scratch_dir &dir, const std::string &script)
{
	tool_result r = shell(dir, script);
	if (r.status != 0)
		return testing::AssertionFailure() << script << "\nended with status " << r.status
		    << ":\n" << r.err;
	return testing::AssertionSuccess();
}

testing::AssertionResult
peer_tools(const scratch_dir &dir, const std::string &script)
{
	tool_result r = shell(dir, script);
	// A tool that only warns and exits with 0 fails here too.
	if (r.status != 0 || !r.err.empty())
		return testing::AssertionFailure() << script << "\nended with status " << r.status
		    << ", saying:\n" << r.err;
	return testing::AssertionSuccess();
}
