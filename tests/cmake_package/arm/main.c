/* A Cortex-M3 program: vectors, code and read-only data in flash, and
   .data that runs in RAM and loads in flash after the code. */
extern unsigned long _estack;
void reset(void);
__attribute__((section(".vectors"))) const void *const vectors[2] = {&_estack, reset};
const unsigned char table[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
int counter = 42;

void
reset(void)
{
	for (;;)
		counter += table[counter & 15];
}
