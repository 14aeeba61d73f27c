// The record parser: one byte in, its effect out, no line ever held.
// flrload's effects: the console and the image file.
#include <cstdio>

#include "flrload.h"

std::FILE *console = stdout;

namespace {

struct loader_effects {
	void place(std::uint8_t byte, std::uint32_t addr) { write_image_byte(byte, addr); }
	void say(const char *text) { std::fputs(text, console); }
	void echo(unsigned char byte) { std::putc(byte, console); }
	void base(std::uint32_t addr) { std::fprintf(console, "Base: 0x%08x\n", unsigned(addr)); }
};

} // namespace

parse_result
parse_byte(parser_context &ctx, unsigned char byte)
{
	loader_effects fx;
	return parse_byte_into(ctx, byte, fx);
}
