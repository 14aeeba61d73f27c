/* An ATmega328P program with flash, .data, and an EEPROM value that the
   flash image leaves out. */
#include <avr/eeprom.h>
#include <avr/io.h>

const unsigned char pattern[8] __attribute__((used)) = {1, 2, 4, 8, 16, 32, 64, 128};
unsigned char step = 3;
uint8_t EEMEM calibration = 0x5A;

int
main(void)
{
	DDRB = 0xFF;
	for (;;)
		PORTB = step++;
}
