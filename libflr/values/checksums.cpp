/*
 * Turns the text that names a checksum into a checksum_algorithm, and computes that algorithm's
 * value over bytes. Parsing tries the PLAIN table first, then "crc:" parameters, then the CRC
 * catalogue. One checksum_state carries a computation: checksum_begin must come first, as it
 * copies the algorithm and sets the starting sums, then checksum_feed runs as often as needed, and
 * checksum_value_bytes lays out the result. CRCs go to the engine in crc.h and SHA-256 to nettle
 * where it is built in, while the other kinds need only the running sums and the length in the
 * state.
 */
#include "checksums.h"
#include "libs_on_use.h"
#include "numbers.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#ifdef FLR_HAVE_NETTLE
#include <nettle/sha2.h>
#endif

namespace {

#ifdef FLR_HAVE_NETTLE
// nettle's context lives in a plain byte array, so that checksums.h need not include nettle. The
// build stops here if the context outgrows the array or needs more than its 8-byte alignment.
static_assert(sizeof(sha256_ctx) <= sizeof(checksum_state::sha256) &&
    alignof(sha256_ctx) <= 8, "room for SHA-256's state");

sha256_ctx *
sha_of(checksum_state &s)
{
	return reinterpret_cast<sha256_ctx *>(s.sha256);
}
#endif

struct plain_name {
	const char *name;
	checksum_kind kind;
	unsigned value_bytes, unit;
};

constexpr plain_name PLAIN[] = {
	{"sum8", checksum_kind::SUM8, 1, 1}, {"sum16", checksum_kind::SUM16, 2, 1},
	{"sum32", checksum_kind::SUM32, 4, 1}, {"sum8-neg", checksum_kind::SUM8_NEG, 1, 1},
	{"sum16-neg", checksum_kind::SUM16_NEG, 2, 1}, {"sum32-neg", checksum_kind::SUM32_NEG, 4, 1},
	{"fletcher16", checksum_kind::FLETCHER16, 2, 1},
	{"fletcher32", checksum_kind::FLETCHER32, 4, 2}, {"adler32", checksum_kind::ADLER32, 4, 1},
	{"length32", checksum_kind::LENGTH32, 4, 1},
	{"stm32-crc", checksum_kind::STM32_CRC, 4, 4},
	{"sha256", checksum_kind::SHA256, 32, 1},
};

bool
same_name(const char *a, const char *b)
{
	for (; *a != '\0' && *b != '\0'; a++, b++)
		if (std::tolower(static_cast<unsigned char>(*a)) !=
		    std::tolower(static_cast<unsigned char>(*b)))
			return false;
	// The loop ends at the first NUL in either name, so both must have ended to be equal: "sum8"
	// against "sum8-neg" compares NUL with '-' and gives false.
	return *a == *b;
}

bool
refuse(char (&why)[160], const char *text)
{
	std::snprintf(why, sizeof why, "%s", text);
	return false;
}

// One "key=value" of a CRC's parameters: a number, or true/false.
bool
parameter(const char *value, bool flag, std::uint64_t &number, bool &boolean)
{
	if (flag) {
		if (std::strcmp(value, "true") == 0 || std::strcmp(value, "false") == 0) {
			boolean = value[0] == 't';
			return true;
		}
		return false;
	}
	// Hex with 0x or decimal, as every number the tools take: "010" is ten.
	return parse_number(value, false, ~std::uint64_t(0), number);
}

// "crc:width=W,poly=P,init=I,refin=B,refout=B,xorout=X[,check=C]": every
// key but check once, in any order.
bool
parse_crc_parameters(const char *list, crc_model &m, char (&why)[160])
{
	// The order matters: the code below knows refin and refout as 3 and 4, and the optional check
	// as 6.
	static const char *const keys[] = {"width", "poly", "init", "refin", "refout", "xorout",
	    "check"};
	std::uint64_t numbers[7] = {};
	bool flags[7] = {}, seen[7] = {};
	char copy[256];
	// snprintf returns the length it wanted, so a list of 256 characters or more is refused rather
	// than cut short.
	if (std::snprintf(copy, sizeof copy, "%s", list) >= int(sizeof copy))
		return refuse(why, "the CRC's parameters are too long");
	// Splits copy in place at each comma. A trailing comma leaves an empty last item, which is
	// refused for having no '='.
	for (char *item = copy; item != nullptr;) {
		char *next = std::strchr(item, ',');
		if (next != nullptr)
			*next++ = '\0';
		char *eq = std::strchr(item, '=');
		std::size_t k = 0;
		if (eq != nullptr) {
			*eq = '\0';
			while (k < 7 && std::strcmp(item, keys[k]) != 0)
				k++;
		}
		// k == 7 has to be tested before seen[k], which has only 7 entries.
		if (eq == nullptr || k == 7 || seen[k]) {
			std::snprintf(why, sizeof why, "\"%.40s\" is not one of width, poly, init, refin, "
			    "refout, xorout and check, each once", item);
			return false;
		}
		if (!parameter(eq + 1, k == 3 || k == 4, numbers[k], flags[k])) {
			std::snprintf(why, sizeof why, "%.20s=%.40s: give %s", item, eq + 1,
			    k == 3 || k == 4 ? "true or false" : "a number, hex with 0x or decimal");
			return false;
		}
		seen[k] = true;
		item = next;
	}
	for (std::size_t k = 0; k < 6; k++)
		if (!seen[k]) {
			std::snprintf(why, sizeof why, "the CRC's parameters lack %s=", keys[k]);
			return false;
		}
	// A width above 64 becomes 0, which crc_model_valid refuses. A bare cast to unsigned could
	// bring it back into range: 0x100000008 would turn into 8.
	m = {unsigned(numbers[0] > 64 ? 0 : numbers[0]), numbers[1], numbers[2], flags[3],
	    flags[4], numbers[5]};
	if (!crc_model_valid(m))
		return refuse(why, "a CRC is 3 to 64 bits wide, its poly, init and xorout below "
		    "2^width");
	// Must follow the validity test, as crc_begin shifts by 64 - width. The check value itself is
	// not kept in the model.
	if (seen[6]) {
		crc_state s;
		crc_begin(s, m);
		crc_feed(s, reinterpret_cast<const unsigned char *>("123456789"), 9);
		const std::uint64_t got = crc_end(s);
		if (got != numbers[6]) {
			std::snprintf(why, sizeof why, "these parameters give check=0x%llX over "
			    "\"123456789\", not 0x%llX", static_cast<unsigned long long>(got),
			    static_cast<unsigned long long>(numbers[6]));
			return false;
		}
	}
	return true;
}

// The next byte of a word of size bytes held; true when the word is whole
// in held, which then starts again.
bool
word_complete(checksum_state &s, unsigned char byte, unsigned size)
{
	// Only held_n is reset on a whole word; the bytes stay in held for the caller to read before
	// the next call.
	s.held[s.held_n++] = byte;
	if (s.held_n < size)
		return false;
	s.held_n = 0;
	return true;
}

// Each little-endian word goes in as the STM32 unit takes it, its most
// significant byte first: a word begun in an earlier feed is finished
// first, then whole words are turned round a buffer at a time, so that
// the CRC takes them eight bytes a step; the rest is held.
void
feed_stm32(checksum_state &s, const unsigned char *bytes, std::size_t n)
{
	// Feeds of 6 and 6 bytes show the path: the first takes one word and holds 2 bytes, the second
	// finishes that word with 2 bytes and takes its other 4 as a whole word.
	std::size_t i = 0;
	for (; s.held_n != 0 && i < n; i++)
		if (word_complete(s, bytes[i], 4)) {
			const unsigned char word[4] = {s.held[3], s.held[2], s.held[1], s.held[0]};
			crc_feed(s.crc, word, 4);
		}
	unsigned char turned[256];
	while (n - i >= 4) {
		std::size_t m = 0;
		for (; m < sizeof turned && n - i >= 4; m += 4, i += 4) {
			turned[m] = bytes[i + 3];
			turned[m + 1] = bytes[i + 2];
			turned[m + 2] = bytes[i + 1];
			turned[m + 3] = bytes[i];
		}
		crc_feed(s.crc, turned, m);
	}
	// At most 3 bytes are left and nothing is held, so no word can complete here.
	for (; i < n; i++)
		(void)word_complete(s, bytes[i], 4);
}

// Fletcher's and Adler's two running sums, modulo modulus.
void
add_running(checksum_state &s, std::uint64_t value, std::uint64_t modulus)
{
	// b adds the a just updated, so the order counts. From Adler's start of a = 1 and b = 0, a
	// byte of 1 gives a = 2 and b = 2, which checksum_end joins as 0x00020002.
	s.a = (s.a + value) % modulus;
	s.b = (s.b + s.a) % modulus;
}

} // namespace

bool
checksum_sha256_built()
{
#ifdef FLR_HAVE_NETTLE
	return true;
#else
	return false;
#endif
}

bool
parse_checksum_algorithm(const char *text, checksum_algorithm &a, char (&why)[160])
{
	for (const plain_name &p : PLAIN) {
		if (same_name(text, p.name)) {
			if (p.kind == checksum_kind::SHA256 && !checksum_sha256_built())
				return refuse(why, "this build has no SHA-256: it was built without nettle");
			const char *missing = p.kind == checksum_kind::SHA256 ? sha256_missing() : nullptr;
			if (missing != nullptr)
				return refuse(why, missing);
			a = {p.kind, {}, p.value_bytes, p.unit};
			// The result is used without a test, so the catalogue must keep an entry of this name.
			if (p.kind == checksum_kind::STM32_CRC)
				a.model = crc_model_named("CRC-32/MPEG-2")->model;
			return true;
		}
	}
	if (std::strncmp(text, "crc:", 4) == 0 || std::strncmp(text, "CRC:", 4) == 0) {
		a = {checksum_kind::CRC, {}, 0, 1};
		if (!parse_crc_parameters(text + 4, a.model, why))
			return false;
	} else if (const crc_named_model *named = crc_model_named(text)) {
		a = {checksum_kind::CRC, named->model, 0, 1};
	} else {
		std::snprintf(why, sizeof why, "\"%.60s\" is no CRC of the catalogue and no checksum "
		    "this tool knows", text);
		return false;
	}
	// Rounded up to whole bytes: a 12-bit CRC takes (12 + 7) / 8 = 2.
	a.value_bytes = (a.model.width + 7) / 8;
	return true;
}

void
checksum_begin(checksum_state &s, const checksum_algorithm &a)
{
	s.algorithm = a;
	s.a = a.kind == checksum_kind::ADLER32 ? 1 : 0;
	s.b = 0;
	s.length = 0;
	s.held_n = 0;
	if (a.kind == checksum_kind::CRC || a.kind == checksum_kind::STM32_CRC)
		crc_begin(s.crc, a.model);
#ifdef FLR_HAVE_NETTLE
	if (a.kind == checksum_kind::SHA256)
		sha256_init(sha_of(s));
#endif
}

void
checksum_feed(checksum_state &s, const unsigned char *bytes, std::size_t n)
{
	s.length += n;
	switch (s.algorithm.kind) {
	case checksum_kind::CRC:
		crc_feed(s.crc, bytes, n);
		return;
	case checksum_kind::STM32_CRC:
		feed_stm32(s, bytes, n);
		return;
	case checksum_kind::FLETCHER16:
		for (std::size_t i = 0; i < n; i++)
			add_running(s, bytes[i], 255);
		return;
	case checksum_kind::FLETCHER32:
		// Bytes 0x34 0x12 make the word 0x1234. An odd last byte waits in held for the next feed.
		for (std::size_t i = 0; i < n; i++)
			if (word_complete(s, bytes[i], 2))
				add_running(s, unsigned(s.held[0]) | unsigned(s.held[1]) << 8, 65535);
		return;
	case checksum_kind::ADLER32:
		for (std::size_t i = 0; i < n; i++)
			add_running(s, bytes[i], 65521);
		return;
	case checksum_kind::SHA256:
#ifdef FLR_HAVE_NETTLE
		sha256_update(sha_of(s), n, bytes);
#endif
		return;
	default:
		// a may wrap at 2^64 without harm, because 2^8, 2^16 and 2^32 all divide it. LENGTH32
		// comes through here too, but its value uses only length.
		for (std::size_t i = 0; i < n; i++)
			s.a += bytes[i];
		return;
	}
}

std::uint64_t
checksum_end(checksum_state &s)
{
	switch (s.algorithm.kind) {
	case checksum_kind::CRC:
	case checksum_kind::STM32_CRC:
		return crc_end(s.crc);
	case checksum_kind::SUM8: return s.a & 0xFF;
	case checksum_kind::SUM16: return s.a & 0xFFFF;
	case checksum_kind::SUM32: return s.a & 0xFFFFFFFF;
	// Bytes that add up to 0x1FE give 0x02, and 0x1FE + 0x02 = 0x200 has a low byte of 0.
	case checksum_kind::SUM8_NEG: return (0 - s.a) & 0xFF;
	case checksum_kind::SUM16_NEG: return (0 - s.a) & 0xFFFF;
	case checksum_kind::SUM32_NEG: return (0 - s.a) & 0xFFFFFFFF;
	case checksum_kind::FLETCHER16: return s.b << 8 | s.a;
	case checksum_kind::FLETCHER32: return s.b << 16 | s.a;
	case checksum_kind::ADLER32: return s.b << 16 | s.a;
	case checksum_kind::LENGTH32: return s.length & 0xFFFFFFFF;
	case checksum_kind::SHA256: return 0;
	}
	return 0;
}

void
checksum_value_bytes(checksum_state &s, bool big_endian, unsigned char (&out)[32])
{
	// sha256_digest also resets nettle's context, so the digest can be taken only once per
	// computation.
	if (s.algorithm.kind == checksum_kind::SHA256) {
#ifdef FLR_HAVE_NETTLE
		sha256_digest(sha_of(s), SHA256_DIGEST_SIZE, out);
#endif
		return;
	}
	const std::uint64_t value = checksum_end(s);
	const unsigned n = s.algorithm.value_bytes;
	// Writes only the first n bytes of out: 0x1234 in 2 bytes becomes 34 12, or 12 34 when
	// big_endian.
	for (unsigned i = 0; i < n; i++)
		out[big_endian ? n - 1 - i : i] = static_cast<unsigned char>(value >> (8 * i));
}
