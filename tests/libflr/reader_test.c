/* libflr's reader through its C API: a table of files, good, broken, cut
 * short and of another kind, each read whole from memory, from a
 * descriptor, fed a byte at a time and in random pieces; every way must
 * report exactly what the table says (the bytes placed so far always
 * before a diagnostic or a block). Then the calls' own failures. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <flr.h>

#include "support/check.h"
#include "support/files.h"
#include "support/reports.h"

/* A program written against the names from before 1.0 still builds, and
   means the same kinds by them. */
_Static_assert(FLR_ERROR == FLR_DIAG_ERROR && FLR_NOTE == FLR_DIAG_NOTE,
    "the names before 1.0 name the kinds they named");

/* The worked example: five bytes at 0x1000, their check record, the end. */
#define WORKED "[A001000BD\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\n[C0000010F\nX\n"

static const struct file_case {
	const char *name;
	const char *bytes;
	size_t size;		/* 0: strlen(bytes) */
	const char *reports;	/* every handler call, then the summary */
} cases[] = {
	{"worked example", WORKED, 0,
	    "bytes 0x00001000 01 02 03 0A FF\n"
	    "block 1 0x00001000 5 0x0000010F 1/0\n"
	    "summary 0 0 4101 4 0 3\n"},
	{"comments and CR LF line ends", ";five bytes\r\n[A001000BD\r\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80"
	    "B2\r\n;their sum\r\n[C0000010F\r\nX\r\n", 0,
	    "bytes 0x00001000 01 02 03 0A FF\n"
	    "block 2 0x00001000 5 0x0000010F 1/0\n"
	    "summary 0 0 4101 6 2 3\n"},
	{"record checksum at its second digit", "[A001000BD\n[A001000BC\n", 0,
	    "block 1 0x00001000 0 0x00000000 0/0\n"
	    "error/record_checksum 2:10 record checksum is 0xBC, the record sums to 0xBD\n"
	    "block 2 0x00001000 0 0x00000000 0/0\n"
	    "summary 1 0 0 0 0 2\n"},
	{"failing check record", "[A001000BD\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\n[C0000010E\n", 0,
	    "bytes 0x00001000 01 02 03 0A FF\n"
	    "error/check_mismatch 3:10 check record expects 0x0000010E, the data since the address record on "
	    "line 1 sums to 0x0000010F\n"
	    "block 1 0x00001000 5 0x0000010F 0/1\n"
	    "summary 1 0 4101 0 0 3\n"},
	{"cut short inside a data record", "[A001000BD\n[D\x85\x81\x88", 0,
	    "note/cut_short 2:1 the file ends before this record does: it is cut short\n"
	    "block 1 0x00001000 0 0x00000000 0/0\n"
	    "summary 0 1 0 0 0 2\n"},
	{"cut short after whole groups", "[A001000BD\n[D\x85\x81\x88\xB0\x80", 0,
	    "bytes 0x00001000 01 02 03\n"
	    "note/cut_short 2:1 the file ends before this record does: it is cut short\n"
	    "block 1 0x00001000 3 0x00000006 0/0\n"
	    "summary 0 1 4099 0 0 2\n"},
	{"Intel HEX given by mistake", ":0100000001FE\n:00000001FF\n", 0,
	    "note/skipped_byte 1:1 ':' is skipped: between records the loader reads only ';', '[' and 'X'\n"
	    "note/skipped_byte 2:1 ':' is skipped: between records the loader reads only ';', '[' and 'X'\n"
	    "error/not_record_file 1:1 no record and no end mark: this is not a record file\n"
	    "summary 1 2 0 0 0 0\n"},
	{"empty", "", 0,
	    "error/not_record_file 1:1 no record and no end mark: this is not a record file\n"
	    "summary 1 0 0 0 0 0\n"},
	{"bytes after the end mark", WORKED "\n  junk\n", 0,
	    "bytes 0x00001000 01 02 03 0A FF\n"
	    "note/after_end_mark 6:3 this follows the end mark on line 4; the loader never reads it\n"
	    "block 1 0x00001000 5 0x0000010F 1/0\n"
	    "summary 0 1 4101 4 0 3\n"},
	{"a note between two records of one block", "[A001000BD\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80"
	    "B2\n#\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\n", 0,
	    "bytes 0x00001000 01 02 03 0A FF\n"
	    "note/skipped_byte 3:1 '#' is skipped: between records the loader reads only ';', '[' and 'X'\n"
	    "bytes 0x00001005 01 02 03 0A FF\n"
	    "block 1 0x00001000 10 0x0000021E 0/0\n"
	    "summary 0 1 4106 0 0 3\n"},
	{"a NUL byte between records", "[A001000BD\n\0X\n", 14,
	    "note/skipped_byte 2:1 0x00 is skipped: between records the loader reads only ';', '[' and 'X'\n"
	    "block 1 0x00001000 0 0x00000000 0/0\n"
	    "summary 0 1 0 2 0 1\n"},
};

/* A deterministic stream of piece sizes. */
static unsigned
next_random(unsigned *seed)
{
	*seed = *seed * 1103515245u + 12345u;
	return (*seed >> 16) & 0x7FFF;
}

/* The file fed in pieces of the sizes pick gives: 0 for one byte at a
   time, else random sizes from 1 to 37. */
static void
read_in_pieces(const struct file_case *c, size_t size, int random, struct reports *r)
{
	flr_handlers h = logging_handlers(r);
	flr_reader *reader = flr_reader_new(&h);
	flr_summary s = FLR_SUMMARY_INIT;
	unsigned seed = 7;
	size_t at = 0;

	expect("a reader is made", reader != NULL);
	while (at < size) {
		size_t n = random ? next_random(&seed) % 37 + 1 : 1;
		if (n > size - at)
			n = size - at;
		expect("a piece is taken", flr_reader_feed(reader, c->bytes + at, n, NULL) == FLR_OK);
		at += n;
	}
	expect("the reader finishes", flr_reader_finish(reader, &s, NULL) == FLR_OK);
	flr_reader_free(reader);
	log_summary(r, &s);
}

static void
read_from_descriptor(const struct file_case *c, size_t size, struct reports *r)
{
	int fd = file_of(c->bytes, size);
	flr_handlers h = logging_handlers(r);
	flr_summary s = FLR_SUMMARY_INIT;

	expect("the file is read", flr_read_fd(fd, "in.flr", &h, &s, NULL) == FLR_OK);
	close(fd);
	log_summary(r, &s);
}

static void
test_files(void)
{
	size_t i;

	for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		const struct file_case *c = &cases[i];
		size_t size = c->size != 0 ? c->size : strlen(c->bytes);
		struct reports whole = {0}, bytewise = {0}, pieces = {0}, fd = {0};
		flr_handlers h = logging_handlers(&whole);
		flr_summary s = FLR_SUMMARY_INIT;
		char what[128];

		expect(c->name, flr_read_memory(c->bytes, size, &h, &s, NULL) == FLR_OK);
		log_summary(&whole, &s);
		text_of(what, sizeof what, "%s, whole", c->name);
		expect_text(what, whole.text, c->reports);

		read_in_pieces(c, size, 0, &bytewise);
		text_of(what, sizeof what, "%s, a byte at a time", c->name);
		expect_text(what, bytewise.text, c->reports);
		read_in_pieces(c, size, 1, &pieces);
		text_of(what, sizeof what, "%s, random pieces", c->name);
		expect_text(what, pieces.text, c->reports);
		read_from_descriptor(c, size, &fd);
		text_of(what, sizeof what, "%s, from a descriptor", c->name);
		expect_text(what, fd.text, c->reports);

		reports_free(&whole);
		reports_free(&bytewise);
		reports_free(&pieces);
		reports_free(&fd);
	}
}

/* The code of every kind of fault and note, each from a small file: the
   kind/code of each diagnostic, in order. */
static const struct code_case {
	const char *name;
	const char *bytes;
	const char *codes;
} code_cases[] = {
	{"no record type after '['", "[Q\nX\n", "error/bad_type"},
	{"no hex digit in an address", "[A00G000BD\nX\n", "error/bad_address"},
	{"no hex digit in a record checksum", "[A001000ZZ\nX\n", "error/bad_checksum_digit"},
	{"more after the record checksum", "[A001000BDQ\nX\n", "error/too_long"},
	{"no hex digit in a check record", "[A001000BD\n[C0000G\nX\n", "error/bad_check_digit"},
	{"a length past 48 bytes", "[A001000BD\n[D\xB1\nX\n", "error/bad_length"},
	{"a data character below 0x80", "[A001000BD\n[D\x85\x81\x41\nX\n", "error/bad_data"},
	{"a data record cut by its line end", "[A001000BD\n[D\x85\x81\n;x\nX\n",
	    "error/bad_data note/swallowed_line"},
	{"data before any address record", "[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\nX\n",
	    "note/early_data"},
	{"a block over an earlier one", "[A001000BD\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\n"
	    "[A001000BD\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\nX\n", "note/overlap"},
	{"only skipped bytes before the end mark", "#\nX\n", "note/skipped_byte error/only_skipped"},
};

static int
log_code(void *user, const flr_diagnostic *d)
{
	struct reports *r = user;
	const char *code = flr_code_name(d->code);
	char item[96];
	int n = snprintf(item, sizeof item, "%s%s/%s", r->len != 0 ? " " : "",
	    d->kind == FLR_DIAG_ERROR ? "error" : "note", code != NULL ? code : "?");
	char *text = realloc(r->text, r->len + (size_t)n + 1);

	if (text == NULL)
		exit(2);
	r->text = text;
	memcpy(r->text + r->len, item, (size_t)n + 1);
	r->len += (size_t)n;
	/* This header's fields at least; a later library may fill more. */
	expect("the size of what the library filled", d->size >= sizeof *d);
	return 0;
}

static void
test_codes(void)
{
	size_t i;
	static const int none[] = {0, 12, 100, 107, -1};

	for (i = 0; i < sizeof code_cases / sizeof code_cases[0]; i++) {
		struct reports r = {0};
		flr_handlers h = FLR_HANDLERS_INIT;

		h.user = &r;
		h.diagnostic = log_code;
		expect(code_cases[i].name, flr_read_memory(code_cases[i].bytes,
		    strlen(code_cases[i].bytes), &h, NULL, NULL) == FLR_OK);
		expect_text(code_cases[i].name, r.text != NULL ? r.text : "", code_cases[i].codes);
		free(r.text);
	}
	for (i = 0; i < sizeof none / sizeof none[0]; i++)
		expect("a number that is no code has no name", flr_code_name((flr_code)none[i]) == NULL);
}

/* Before a feed returns, every byte placed so far has been handed over:
   fed a line at a time, the worked example's bytes come with the line of
   their data record, before its check record is fed; its block report
   comes when the file ends. */
static void
test_bytes_on_arrival(void)
{
	static const char *const lines[] = {"[A001000BD\n",
	    "[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\n", "[C0000010F\n", "X\n"};
	static const char *const logged[] = {"", "bytes 0x00001000 01 02 03 0A FF\n",
	    "bytes 0x00001000 01 02 03 0A FF\n", "bytes 0x00001000 01 02 03 0A FF\n"};
	struct reports r = {0};
	flr_handlers h = logging_handlers(&r);
	flr_reader *reader = flr_reader_new(&h);
	size_t i;

	for (i = 0; i < sizeof lines / sizeof lines[0]; i++) {
		expect("a line is taken", flr_reader_feed(reader, lines[i], strlen(lines[i]), NULL) ==
		    FLR_OK);
		expect_text(lines[i], r.text != NULL ? r.text : "", logged[i]);
	}
	/* The block closes with the file. */
	expect("the reader finishes", flr_reader_finish(reader, NULL, NULL) == FLR_OK);
	expect_text("the block at the finish", r.text,
	    "bytes 0x00001000 01 02 03 0A FF\nblock 1 0x00001000 5 0x0000010F 1/0\n");
	flr_reader_free(reader);
	reports_free(&r);
}

/* A handler that says stop is the last one called. */
static void
test_stop(void)
{
	struct reports r = {0};
	flr_handlers h = logging_handlers(&r);
	flr_summary s = FLR_SUMMARY_INIT;

	r.stop_after = 1;
	expect("a stopped read says so",
	    flr_read_memory(WORKED WORKED, 2 * strlen(WORKED), &h, &s, NULL) == FLR_STOPPED);
	expect_text("nothing after the stop", r.text, "bytes 0x00001000 01 02 03 0A FF\n");
	reports_free(&r);

	/* Stopped by the last block's call, which the end of the file makes:
	   the summary of a whole file read at once is left as it was. */
	memset(&r, 0, sizeof r);
	h = logging_handlers(&r);
	r.stop_after = 2;
	s.records = 777;
	expect("stopped at the end", flr_read_memory(WORKED, strlen(WORKED), &h, &s, NULL) ==
	    FLR_STOPPED && r.calls == 2);
	expect("leaves the summary as it was", s.records == 777);
	reports_free(&r);
}

/* What the handlers were given up to a stop at call stop_at: the summary
   a stopped reader gives must agree with it, whatever the pieces. */
struct seen {
	int calls, stop_at;
	unsigned long long errors, notes, end;
	flr_reader *reader;	/* for the handlers that call back into it */
	flr_status again;	/* what that call returned */
	int free_in_handler;
};

static int
seen_stop(struct seen *w)
{
	return ++w->calls == w->stop_at;
}

static int
seen_bytes(void *user, uint32_t address, const unsigned char *bytes, size_t n)
{
	struct seen *w = user;
	(void)bytes;
	if (address + (unsigned long long)n > w->end)
		w->end = address + (unsigned long long)n;
	return seen_stop(w);
}

static int
seen_diagnostic(void *user, const flr_diagnostic *d)
{
	struct seen *w = user;
	if (d->kind == FLR_DIAG_ERROR)
		w->errors++;
	else
		w->notes++;
	return seen_stop(w);
}

static int
seen_block(void *user, const flr_block *b)
{
	struct seen *w = user;
	unsigned long long end = b->address + b->length;
	if (b->length != 0 && end > w->end)
		w->end = end > 0x100000000ull ? 0x100000000ull : end;
	return seen_stop(w);
}

static void
test_summary_at_stop(void)
{
	size_t i;
	int stop, pieces;

	for (i = 0; i < sizeof cases / sizeof cases[0]; i++)
	for (stop = 1; stop <= 6; stop++)
	for (pieces = 0; pieces < 3; pieces++) {
		const struct file_case *c = &cases[i];
		size_t size = c->size != 0 ? c->size : strlen(c->bytes), at = 0;
		struct seen w = {0, 0, 0, 0, 0, NULL, FLR_OK, 0};
		flr_handlers h = FLR_HANDLERS_INIT;
		flr_summary s = FLR_SUMMARY_INIT;
		flr_reader *reader;
		flr_status status = FLR_OK;
		char what[160];

		w.stop_at = stop;
		h.user = &w;
		h.bytes = seen_bytes;
		h.diagnostic = seen_diagnostic;
		h.block = seen_block;
		reader = flr_reader_new(&h);
		while (at < size && status == FLR_OK) {
			size_t n = pieces == 0 ? size : pieces == 1 ? 1 : 5;
			if (n > size - at)
				n = size - at;
			status = flr_reader_feed(reader, c->bytes + at, n, NULL);
			at += n;
		}
		if (flr_reader_finish(reader, &s, NULL) != FLR_STOPPED) {
			flr_reader_free(reader);
			continue;	/* fewer calls than stop */
		}
		text_of(what, sizeof what, "%s, stopped at call %d, fed %s: the summary counts what "
		    "was handed over", c->name, stop, pieces == 0 ? "whole" : pieces == 1 ?
		    "a byte at a time" : "five bytes at a time");
		expect(what, w.calls == stop && s.errors == w.errors && s.notes == w.notes &&
		    s.image_length == w.end);
		flr_reader_free(reader);
	}
}

/* A handler that feeds, finishes or frees its own reader. */
static int
reentering_diagnostic(void *user, const flr_diagnostic *d)
{
	struct seen *w = user;
	flr_summary s = FLR_SUMMARY_INIT;
	flr_error e = FLR_ERROR_INIT;
	(void)d;
	w->calls++;
	if (w->free_in_handler) {
		flr_reader_free(w->reader);
		return 0;
	}
	w->again = w->calls == 1 ? flr_reader_feed(w->reader, "X", 1, &e) :
	    flr_reader_finish(w->reader, &s, &e);
	expect_text("the call from a handler is refused, saying why", e.message,
	    "called from one of the reader's own handlers: feed and finish the reader only after "
	    "the call that called the handler has returned");
	return 0;
}

static void
test_calls_from_handlers(void)
{
	struct seen w = {0, 0, 0, 0, 0, NULL, FLR_OK, 0};
	flr_handlers h = FLR_HANDLERS_INIT;
	flr_summary s = FLR_SUMMARY_INIT;
	/* Two skipped bytes, two notes; then the file goes on. */
	const char *text = "#\n#\n" WORKED;

	h.user = &w;
	h.diagnostic = reentering_diagnostic;
	w.reader = flr_reader_new(&h);
	expect("a feed that calls the handler", flr_reader_feed(w.reader, text, strlen(text), NULL) ==
	    FLR_OK);
	expect("feeding from inside it is refused", w.calls == 2 && w.again == FLR_ERR_STATE);
	expect("the file read on as if it had not been", flr_reader_finish(w.reader, &s, NULL) ==
	    FLR_OK && s.records == 3 && s.notes == 2 && s.image_length == 4101 &&
	    s.end_mark_line == 6);
	flr_reader_free(w.reader);

	/* A free from inside a handler is done once the feed is over: under
	   the sanitizers a use after it would show. */
	w.calls = 0;
	w.free_in_handler = 1;
	w.reader = flr_reader_new(&h);
	expect("a feed whose handler frees the reader returns",
	    flr_reader_feed(w.reader, text, strlen(text), NULL) == FLR_OK && w.calls == 2);
}

static void
test_failures(void)
{
	flr_error e = FLR_ERROR_INIT;
	flr_summary s = FLR_SUMMARY_INIT;
	flr_reader *reader = flr_reader_new(NULL);

	expect("a reader with no handlers", reader != NULL);
	expect("its bytes go nowhere", flr_reader_feed(reader, WORKED, strlen(WORKED), &e) == FLR_OK);
	expect("it finishes", flr_reader_finish(reader, &s, &e) == FLR_OK && s.records == 3 &&
	    s.image_length == 4101);
	expect("no bytes after the finish", flr_reader_feed(reader, "X", 1, &e) == FLR_ERR_STATE);
	expect_text("why not", e.message, "the reader was finished: it takes no more bytes");
	expect("no second finish", flr_reader_finish(reader, &s, &e) == FLR_ERR_STATE);
	flr_reader_free(reader);
	flr_reader_free(NULL);

	expect("a missing file", flr_read_path("/nonexistent/app.flr", NULL, &s, &e) == FLR_ERR_IO);
	expect_text("its message", e.message, "open(/nonexistent/app.flr): No such file or directory");
	expect("a directory", flr_read_path(".", NULL, &s, &e) == FLR_ERR_IO);
	expect_text("its message", e.message, "read(.): Is a directory");
	expect("a closed descriptor", flr_read_fd(-1, "(nothing)", NULL, &s, NULL) == FLR_ERR_IO);
	expect_text("the version", flr_version(), FLR_VERSION);
	{
		char parts[48];
		text_of(parts, sizeof parts, "%d.%d.%d", FLR_VERSION_MAJOR, FLR_VERSION_MINOR,
		    FLR_VERSION_PATCH);
		expect_text("made of its parts", parts, FLR_VERSION);
		expect("numbered by them", FLR_VERSION_NUMBER >= 10000 && FLR_VERSION_NUMBER % 100 ==
		    FLR_VERSION_PATCH && FLR_VERSION_NUMBER / 10000 == FLR_VERSION_MAJOR);
	}
}

static const struct test_case tests[] = {
	{"files", test_files},
	{"codes", test_codes},
	{"bytes on arrival", test_bytes_on_arrival},
	{"stop", test_stop},
	{"summary at stop", test_summary_at_stop},
	{"calls from handlers", test_calls_from_handlers},
	{"failures", test_failures},
};

int
main(void)
{
	return RUN_TESTS(tests);
}
