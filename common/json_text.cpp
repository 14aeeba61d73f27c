// JSON text for the tools' reports: strings from any bytes, always valid
// UTF-8.
#include <cstdio>

#include "json_text.h"

// Length of the well-formed UTF-8 sequence at p, or 0 if none starts
// there: no overlong form, no surrogate, nothing past U+10FFFF.
static int
utf8_length(const unsigned char *p)
{
	unsigned char lo = 0x80, hi = 0xBF;
	int n;

	if (p[0] < 0x80)
		return 1;
	if (p[0] >= 0xC2 && p[0] <= 0xDF)
		n = 2;
	else if (p[0] >= 0xE0 && p[0] <= 0xEF)
		n = 3;
	else if (p[0] >= 0xF0 && p[0] <= 0xF4)
		n = 4;
	else
		return 0;
	if (p[0] == 0xE0)
		lo = 0xA0;
	else if (p[0] == 0xED)
		hi = 0x9F;
	else if (p[0] == 0xF0)
		lo = 0x90;
	else if (p[0] == 0xF4)
		hi = 0x8F;
	if (p[1] < lo || p[1] > hi)
		return 0;
	for (int i = 2; i < n; i++)
		if ((p[i] & 0xC0) != 0x80)
			return 0;
	return n;
}

// A JSON string. A file name is any bytes: each byte that is not part of
// well-formed UTF-8 comes out as U+FFFD, so that every line stays valid
// JSON; the return tells whether any did.
bool
put_json_string(std::FILE *out, const char *text)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	bool replaced = false;

	std::putc('"', out);
	while (*p != '\0') {
		int n;
		if (*p == '"' || *p == '\\') {
			std::fprintf(out, "\\%c", *p++);
		} else if (*p < 0x20 || *p == 0x7F) {
			std::fprintf(out, "\\u%04x", *p++);
		} else if ((n = utf8_length(p)) > 0) {
			std::fwrite(p, 1, std::size_t(n), out);
			p += n;
		} else {
			std::fputs("\\ufffd", out);
			p++;
			replaced = true;
		}
	}
	std::putc('"', out);
	return replaced;
}

// A name under key; one that is not UTF-8 has its bytes under key_bytes
// too, in hex, since U+FFFD alone would not tell it apart.
void
put_json_name(std::FILE *out, const char *key, const char *name)
{
	std::fprintf(out, "\"%s\": ", key);
	if (!put_json_string(out, name))
		return;
	std::fprintf(out, ", \"%s_bytes\": \"", key);
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; p++)
		std::fprintf(out, "%02X", *p);
	std::putc('"', out);
}

