/* One block of more than 4 GiB: its bytes run on through every 32-bit
 * address and wrap onto its own first bytes, which is an overlap as much
 * as two blocks meeting is. A block of exactly 4 GiB places every address
 * once and meets nothing. Each case feeds some 6 GB of records, so the
 * sanitizer build leaves this test out. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <flr.h>

#include "support/check.h"
#include "support/reports.h"

/* 48 zero bytes: sixty-four 0x80 characters, summed with "[D\xB0". */
#define RECORD_SIZE 70
#define RECORD_BYTES 48
#define PER_PIECE 16384

struct seen {
	int notes;		/* overlap notes */
	uint64_t bytes;		/* handed to the bytes handler */
	int crossed;		/* runs handed on past 0xFFFFFFFF */
};

static int
count_overlaps(void *user, const flr_diagnostic *d)
{
	if (d->code == FLR_CODE_OVERLAP)
		((struct seen *)user)->notes++;
	return 0;
}

/* A run is handed on within the 32-bit addresses: one that would run past
   0xFFFFFFFF comes as two, the second from address 0. */
static int
count_bytes(void *user, uint32_t address, const unsigned char *bytes, size_t n)
{
	struct seen *seen = user;

	(void)bytes;
	seen->bytes += n;
	seen->crossed += (uint64_t)address + n > 0x100000000ull;
	return 0;
}

/* A block of length bytes at 0x000011, its last record as short as the
   length needs; the overlap notes it got. */
static int
overlap_notes(uint64_t length, flr_summary *summary)
{
	static unsigned char piece[RECORD_SIZE * PER_PIECE];
	unsigned char record[RECORD_SIZE];
	memcpy(record, "[D\xB0", 3);
	memset(record + 3, 0x80, 64);
	memcpy(record + 67, "4F\n", 3);
	for (int i = 0; i < PER_PIECE; i++)
		memcpy(piece + RECORD_SIZE * i, record, RECORD_SIZE);

	struct seen seen = {0, 0, 0};
	flr_handlers handlers = FLR_HANDLERS_INIT;
	handlers.user = &seen;
	handlers.diagnostic = count_overlaps;
	handlers.bytes = count_bytes;
	flr_reader *reader = flr_reader_new(&handlers);
	flr_error error = FLR_ERROR_INIT;
	/* From 0x000011, a record straddles 0xFFFFFFFF: 2^32 - 0x11 is no
	   multiple of 48. */
	int ok = reader != NULL && flr_reader_feed(reader, "[A000011BE\n", 11, &error) == FLR_OK;
	uint64_t fed = 0;
	for (; ok && length - fed >= (uint64_t)RECORD_BYTES * PER_PIECE;
	    fed += (uint64_t)RECORD_BYTES * PER_PIECE)
		ok = flr_reader_feed(reader, piece, sizeof piece, &error) == FLR_OK;
	for (; ok && length - fed >= RECORD_BYTES; fed += RECORD_BYTES)
		ok = flr_reader_feed(reader, record, sizeof record, &error) == FLR_OK;
	unsigned n = (unsigned)(length - fed);
	if (ok && n > 0) {
		/* n zero bytes: ceil(n / 3) groups of 0x80, and their sum. */
		unsigned chars = (n + 2) / 3 * 4;
		char last[RECORD_SIZE + 1];
		unsigned sum = 0x5B + 0x44 + 0x80 + n + 0x80 * chars;
		int len = snprintf(last, sizeof last, "[D%c%.*s%02X\n", 0x80 + n, (int)chars,
		    "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80"
		    "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80"
		    "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80"
		    "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80", sum & 0xFF);
		ok = flr_reader_feed(reader, last, (size_t)len, &error) == FLR_OK;
	}
	ok = ok && flr_reader_finish(reader, summary, &error) == FLR_OK;
	expect("every record read", ok);
	expect("every byte handed on", seen.bytes == length);
	expect("no run handed on past 0xFFFFFFFF", seen.crossed == 0);
	flr_reader_free(reader);
	return seen.notes;
}

static void
test_exactly_4_gib(void)
{
	flr_summary s = FLR_SUMMARY_INIT;

	expect("a block of exactly 4 GiB meets none of its own bytes",
	    overlap_notes(0x100000000ull, &s) == 0);
	expect("and has a byte at every address", s.image_length == 0x100000000ull && s.errors == 0);
}

static void
test_one_byte_more(void)
{
	flr_summary t = FLR_SUMMARY_INIT;

	expect("one byte more wraps onto its first byte: one note",
	    overlap_notes(0x100000001ull, &t) == 1);
	expect("which is a note, not an error", t.notes == 1 && t.errors == 0);
}

static const struct test_case tests[] = {
	{"exactly 4 GiB", test_exactly_4_gib},
	{"one byte more", test_one_byte_more},
};

int
main(void)
{
	return RUN_TESTS(tests);
}
