#include "fixtures.h"

std::string
pattern_bytes(unsigned seed, std::size_t n)
{
	std::string b;
	for (std::size_t i = 0; i < n; i++)
		b.push_back(char((i * 31 + seed * 17 + 1) % 256));
	return b;
}

const char avr_program_source[] =
    "__attribute__((section(\".eeprom\"))) unsigned char calibration[4] = {1, 2, 3, 4};\n"
    "__attribute__((section(\".fuse\"))) unsigned char fuses[3] = {0xE2, 0xD9, 0xFF};\n"
    "__attribute__((section(\".lock\"))) unsigned char lockbits = 0xFC;\n"
    "volatile unsigned char counter = 7;\n"
    "const char banner[] __attribute__((used)) = \"flrload test\";\n"
    "int main(void) { for (;;) counter++; }\n";
