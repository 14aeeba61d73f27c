// The reader's whole-line path: a well-formed data record's line decoded
// at once, where the byte parser would take it a byte at a time.
//
// On entry: text is a '[' that the parser, in IDLE, would take next, at
// file offset offset, with avail bytes of the feed from it on; ctx and fx
// are the parser loop's working copies of the context and the run.
// On exit with a length: that many bytes consumed, and the context, the
// run, the record count, the record's place and the line left exactly as
// the byte parser leaves them after the line's end, no handler called.
// On exit with 0: nothing touched; the byte parser takes the '['.
//
// It must never decide what the byte parser would decide otherwise: the
// tests (reader_paths.h) hold the two against each other on every file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address_bits.h"
#include "flrload.h"
#include "reader_state.h"
#include "wide_words.h"
#include "word_order.h"

// The sum of the eight bytes of a word.
inline std::uint32_t
byte_sum(std::uint64_t w)
{
	const std::uint64_t pairs = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
	return std::uint32_t((pairs * 0x0001000100010001ull) >> 48);
}

// A well-formed data record line, its '[' at text, decoded at once: the
// context, the run, the counts and the place left as the byte parser
// leaves them after the line's end. Returns the line's length, or 0 with
// nothing touched for anything the byte parser must judge: another record,
// a length of 0, a line that the buffer cuts or that has no line end, a bad
// character or checksum, bytes that would not run on within the run (a
// run to hand over, or one that wraps past 0xFFFFFFFF), data before any
// address record, or a reading that a handler stopped.
[[gnu::always_inline]] inline std::size_t
fast_data_line(flr_reader &fc, parser_context &ctx, reader_effects &fx, const unsigned char *text,
    std::size_t avail, std::uint64_t offset)
{
	if (avail < 4 || text[1] != TYPE_DATA || !fc.addr_seen || fc.stopped)
		return 0;
	const unsigned length = text[2];
	if (length <= DATA_CHAR_MIN || length > LENGTH_CHAR_MAX)
		return 0;
	const unsigned n = length & DATA_CHAR_BITS, groups = (n + 2) / GROUP_BYTES;
	const std::size_t chars = std::size_t(groups) * GROUP_CHARS, line = 3 + chars + 2 + 1;
	// The groups are stored a word at a time: two bytes past them too.
	if (avail < line || (fx.len != 0 && fx.next != ctx.addr) ||
	    fx.len + std::size_t(groups) * GROUP_BYTES + 2 > sizeof fc.run ||
	    std::uint64_t(ctx.addr) + n > ADDRESS_LIMIT)
		return 0;
	const unsigned char end = text[line - 1];
	const int high = hex_value(text[3 + chars]), low = hex_value(text[4 + chars]);
	if ((end != LINE_FEED && end != CARRIAGE_RETURN) || high < 0 || low < 0)
		return 0;
	// Every group into the run's free room, whole: the bytes past n are
	// not the run's until its length says so.
	unsigned char *const run = fc.run + fx.len;
	unsigned char *out = run;
	const unsigned char *c = text + 3;
	std::uint64_t off_bits = 0;
	std::uint32_t char_sum = 0, data_sum = 0;
	unsigned g = 0;
#ifdef WIDE_WORDS
	// Four groups at once: sixteen characters into twelve bytes, stored
	// as two words of six (the second's last two bytes are the next
	// group's room, or the two past the groups).
	if (groups >= 4) {
		const __m128i zero = _mm_setzero_si128();
		__m128i off = zero, chars = zero, datas = zero;
		for (; g + 4 <= groups; g += 4, c += 4 * GROUP_CHARS, out += 4 * GROUP_BYTES) {
			const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
			off = _mm_or_si128(off, _mm_xor_si128(v, _mm_set1_epi8(char(DATA_CHAR_MIN))));
			chars = _mm_add_epi64(chars, byte_sums(v));
			const __m128i t = _mm_and_si128(v, _mm_set1_epi8(DATA_CHAR_BITS));
			// Two fields a 16-bit lane, four a 32-bit lane, two groups a
			// 64-bit lane, as gather_fields and bytes_of_lanes do.
			const __m128i twelve = _mm_or_si128(_mm_and_si128(t, _mm_set1_epi16(0x3F)),
			    _mm_and_si128(_mm_srli_epi16(t, 2), _mm_set1_epi16(0x0FC0)));
			const __m128i lanes = _mm_or_si128(_mm_and_si128(twelve, _mm_set1_epi32(0xFFF)),
			    _mm_and_si128(_mm_srli_epi32(twelve, 4), _mm_set1_epi32(0xFFF000)));
			const __m128i six = _mm_or_si128(_mm_and_si128(lanes, _mm_set1_epi64x(0xFFFFFF)),
			    _mm_and_si128(_mm_srli_epi64(lanes, 8), _mm_set1_epi64x(0xFFFFFF000000ll)));
			datas = _mm_add_epi64(datas, byte_sums(six));
			_mm_storel_epi64(reinterpret_cast<__m128i *>(out), six);
			_mm_storel_epi64(reinterpret_cast<__m128i *>(out + 6), _mm_srli_si128(six, 8));
		}
		if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(off, _mm_set1_epi8(char(0xC0))),
		    zero)) != 0xFFFF)
			off_bits |= 0xC0;
		char_sum += lane_sums(chars);
		data_sum += lane_sums(datas);
	}
#endif
	if constexpr (host_little_endian) {
		for (; g + 2 <= groups; g += 2, c += 2 * GROUP_CHARS, out += 2 * GROUP_BYTES) {
			const std::uint64_t chars = load_host_word<std::uint64_t>(c);
			off_bits |= chars ^ 0x8080808080808080ull;
			char_sum += byte_sum(chars);
			const std::uint64_t decoded = bytes_of_lanes(gather_fields(chars));
			data_sum += byte_sum(decoded);
			store_host_word(out, decoded);
		}
	}
	for (; g < groups; g++, c += GROUP_CHARS, out += GROUP_BYTES) {
		off_bits |= unsigned((c[0] ^ DATA_CHAR_MIN) | (c[1] ^ DATA_CHAR_MIN) |
		    (c[2] ^ DATA_CHAR_MIN) | (c[3] ^ DATA_CHAR_MIN));
		char_sum += c[0] + c[1] + c[2] + c[3];
		const std::uint32_t acc = std::uint32_t(gather_fields(std::uint32_t(c[0]) |
		    std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16 | std::uint32_t(c[3]) << 24));
		out[0] = static_cast<unsigned char>(acc);
		out[1] = static_cast<unsigned char>(acc >> 8);
		out[2] = static_cast<unsigned char>(acc >> 16);
		data_sum += out[0] + out[1] + out[2];
	}
	const std::uint32_t rec_sum = RECORD_START + TYPE_DATA + length + char_sum;
	const std::uint32_t checksum = std::uint32_t(high) * 16 + std::uint32_t(low);
	if ((off_bits & 0xC0C0C0C0C0C0C0C0ull) != 0 || (rec_sum & 0xFF) != checksum)
		return 0;
	// The last group's bytes past the record's length are no data.
	for (unsigned k = n; k < groups * GROUP_BYTES; k++)
		data_sum -= run[k];
	if (fx.len == 0)
		fc.run_start = ctx.addr;
	fx.len += n;
	fx.next = std::uint64_t(ctx.addr) + n;
	ctx.addr += n;
	ctx.data_sum += data_sum;
	ctx.rec_sum = rec_sum + end;
	ctx.acc = checksum;
	ctx.group_pos = 0;
	ctx.remaining = 0;
	ctx.state = IDLE;
	fc.summary.records++;
	fc.record_line = fc.at.line;
	fc.record_column = offset - fc.at.line_start + 1;
	fc.at.offset = offset + line - 1;
	advance_line(fc.at, end);
	fc.fast_lines++;
	return line;
}
