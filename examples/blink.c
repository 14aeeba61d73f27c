/* A Cortex-M program for the release example: vectors, code, a constant
   and initialised data, which runs in RAM and is loaded from flash. */
extern unsigned long _estack;
void reset(void);

__attribute__((section(".isr_vector"), used)) void (*const vectors[])(void) =
    {(void (*)(void))&_estack, reset};

static const char pattern[] = "..--..";
volatile int led;
int tick = 3;

void
reset(void)
{
	for (;;)
		led = pattern[tick++ % 6];
}
