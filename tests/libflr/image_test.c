/* libflr's image side through its C API: each reader's refusals, with
 * the message flrpack(1) prints after its name; the bytes an image gives;
 * and the writer, whose records must be byte for byte those that packing
 * the same bytes as a flat binary makes, and must load back. */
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

/* A directory of this run's own for the files the peers read and write:
   another run of this test (another build's, or the ABI test's on a grown
   library) may be going at the same time. */
static char scratch[FILE_PATH_MAX];

static const char *
scratch_file(const char *name, char *path, size_t size)
{
	text_of(path, size, "%s/%s", scratch, name);
	return path;
}

static const struct refusal {
	flr_format format;
	uint32_t address;	/* of a flat binary */
	const char *bytes;
	const char *message;	/* after the file's name */
} refusals[] = {
	{FLR_FORMAT_IHEX, 0, ":0100000001FF\n:00000001FF\n",
	    ":1:12: checksum is 0xFF, the record needs 0xFE"},
	{FLR_FORMAT_IHEX, 0, "0100000001FE\n", ":1:1: a record starts with ':', not 0x30"},
	{FLR_FORMAT_IHEX, 0, ":0100000001FE\n", ":1:1: the file ends without an end-of-file record "
	    "(:00000001FF); --no-end-record takes a file without one whose last line is whole"},
	{FLR_FORMAT_IHEX, 0, ":00000001FF\n", ": no data record: nothing to pack"},
	{FLR_FORMAT_IHEX, 0, ":04010000AABBCCDDED\n:020100000000FD\n:00000001FF\n",
	    ":2:10: addresses 0x00000100..0x00000101 (2 bytes) are given 0x00.. here and 0xAA.. on "
	    "line 1 (column 10); --overwrite lets the later byte win"},
	{FLR_FORMAT_SREC, 0, "S10400000100\n", ":1:11: checksum is 0x00, the record needs 0xFA"},
	{FLR_FORMAT_SREC, 0, "S104000001FA\nS5030002FA\nS9030000FC\n",
	    ":2:5: the count record gives 2 data records, 1 came before it"},
	{FLR_FORMAT_SREC, 0, "S4030000FC\n", ":1:2: S4 is not a record type"},
#ifdef FLR_TEST_ELF
	{FLR_FORMAT_ELF, 0, "not an ELF file at all\n", ": not an ELF file"},
#endif
};

static void
test_refusals(void)
{
	size_t i;

	for (i = 0; i < sizeof refusals / sizeof refusals[0]; i++) {
		const struct refusal *c = &refusals[i];
		char path[FILE_PATH_MAX], want[FILE_PATH_MAX + 512], what[64];
		struct buffer out = {{0}, 0};
		flr_image_options o;
		flr_error e = FLR_ERROR_INIT;
		int fd = named_file_of(c->bytes, strlen(c->bytes), path);

		flr_image_options_init(&o);
		o.format = c->format;
		o.address = c->address;
		text_of(what, sizeof what, "refusal %zu", i);
		expect(what, flr_pack_fd(fd, "in", &o, append, &out, &e) == FLR_ERR_INPUT);
		text_of(want, sizeof want, "in%s", c->message);
		expect_text(what, e.message, want);
		expect("nothing is written for a refused input", out.len == 0);
		close(fd);
		unlink(path);
	}

	/* A text input whose read fails is said by its own name; one whose
	   copy cannot be written, by the copy's. */
	{
		struct buffer out = {{0}, 0};
		flr_image_options o;
		flr_error e = FLR_ERROR_INIT;
		int here = open(".", O_RDONLY), fds[2], spool = open("/dev/null", O_RDONLY);

		flr_image_options_init(&o);
		o.format = FLR_FORMAT_IHEX;
		expect("a directory to read", here >= 0 &&
		    flr_pack_fd(here, "dir", &o, append, &out, &e) == FLR_ERR_IO);
		expect_text("is said by its name", e.message, "read(dir): Is a directory");
		close(here);
		expect("a pipe", pipe(fds) == 0 && write(fds[1], ":00000001FF\n", 12) == 12);
		close(fds[1]);
		o.spool_fd = spool;
		expect("whose copy cannot be written",
		    flr_pack_fd(fds[0], "pipe", &o, append, &out, &e) == FLR_ERR_IO);
		expect_text("is said by the copy's name", e.message,
		    "write(the copy of standard input): Bad file descriptor");
		close(fds[0]);
		close(spool);
		expect("nothing is written", out.len == 0);

		/* A flat binary is read once: from a pipe, with no copy. */
		flr_image_options_init(&o);
		expect("a pipe of a flat binary", pipe(fds) == 0 && write(fds[1], "\x01\x02", 2) == 2);
		close(fds[1]);
		expect("packs without a copy", flr_pack_fd(fds[0], "pipe", &o, append, &out, &e) == FLR_OK);
		close(fds[0]);
		expect("into records", out.len > 0);
	}
}

/* Options out of range are refused before anything is read, each with
   its reason; read rather than packed, a flat binary may lie anywhere
   below 4 GiB. A flat binary is read from where its descriptor stands. */
static void
test_options_refused(void)
{
	static const struct {
		int format;
		uint32_t address;
		int64_t change;
		uint64_t crop_low, crop_high;
		const char *message;
	} bad[] = {
	    {7, 0, 0, 0, 0, "options->format is not one of the flr_format values"},
	    {FLR_FORMAT_IHEX, 0, INT64_MIN, 0, 0,
		"options->change lies outside -0xFFFFFFFF..0xFFFFFFFF"},
	    {FLR_FORMAT_IHEX, 0, 0x100000000LL, 0, 0,
		"options->change lies outside -0xFFFFFFFF..0xFFFFFFFF"},
	    {FLR_FORMAT_IHEX, 0, 0, 0x20, 0x1F,
		"options->crop_low and crop_high are no range within 0..2^32"},
	    {FLR_FORMAT_IHEX, 0, 0, 0, 0x100000001ULL,
		"options->crop_low and crop_high are no range within 0..2^32"},
	    {FLR_FORMAT_BINARY, 0x1000000, 0, 0, 0, "options->address, moved by options->change, "
		"lies outside the 0 to 0xFFFFFF an address record can give"},
	    {FLR_FORMAT_BINARY, 0xFFFFF0, 0x10, 0, 0, "options->address, moved by options->change, "
		"lies outside the 0 to 0xFFFFFF an address record can give"},
	    {FLR_FORMAT_BINARY, 0x10, -0x11, 0, 0, "options->address, moved by options->change, "
		"lies outside the 0 to 0xFFFFFF an address record can give"},
	};
	struct reports got = {0};
	flr_handlers h = logging_handlers(&got);
	struct buffer out = {{0}, 0};
	char path[FILE_PATH_MAX];
	flr_image_options o;
	flr_error e = FLR_ERROR_INIT;
	size_t i;
	int fd = named_file_of(":0100000011EE\n:00000001FF\n", 26, path);

	for (i = 0; i < sizeof bad / sizeof bad[0]; i++) {
		flr_input one = {sizeof(flr_input), fd, "in", (flr_format)bad[i].format, bad[i].address};
		flr_input seven = {sizeof(flr_input), fd, "in", (flr_format)7, 0};
		flr_image_options_init(&o);
		o.format = (flr_format)bad[i].format;
		o.address = bad[i].address;
		o.change = bad[i].change;
		o.cropped = bad[i].crop_high != 0;
		o.crop_low = bad[i].crop_low;
		o.crop_high = bad[i].crop_high;
		e.message[0] = '\0';
		expect("options out of range are refused",
		    flr_pack_fd(fd, "in", &o, append, &out, &e) == FLR_ERR_STATE);
		expect_text("with why", e.message, bad[i].message);
		if (bad[i].format == FLR_FORMAT_BINARY) {
			/* Among several inputs it is the input's own address,
			   moved by the change. */
			flr_image_options_init(&o);
			o.change = bad[i].change;
			e.sys_errno = ENOENT;
			expect("a flat binary among others too",
			    flr_pack_inputs(&one, 1, &o, append, &out, &e) == FLR_ERR_STATE);
			expect_text("named as the input", e.message, "inputs[0].address, moved by "
			    "options->change, lies outside the 0 to 0xFFFFFF an address record can give");
			expect("no system call failed", e.sys_errno == 0);
			e.sys_errno = ENOENT;
			expect("and an input's format out of range",
			    flr_pack_inputs(&seven, 1, &o, append, &out, &e) == FLR_ERR_STATE);
			expect_text("named as the input", e.message,
			    "inputs[0].format is not one of the flr_format values");
			expect("no system call failed", e.sys_errno == 0);
		}
	}
	expect("nothing was written", out.len == 0);
	close(fd);
	unlink(path);

	/* Moved by the change into reach, a flat binary packs there, alone or
	   among others. Alone its image starts at 0, zeros below its address,
	   which the change would move below 0 unless the crop leaves them. */
	fd = named_file_of("\x01\x02", 2, path);
	flr_image_options_init(&o);
	o.address = 0x1000000;
	o.change = -0x10;
	o.cropped = 1;
	o.crop_low = 0x1000000;
	o.crop_high = 0x100000000ULL;
	expect("a flat binary moved into reach packs",
	    flr_pack_fd(fd, "in", &o, append, &out, &e) == FLR_OK);
	expect("at its moved address", out.len > 0 && strstr(out.text, "\n[AFFFFF0") != NULL);
	{
		flr_input moved = {sizeof(flr_input), fd, "in", FLR_FORMAT_BINARY, 0x1000000};
		out.len = 0;
		memset(out.text, 0, sizeof out.text);
		expect("so does one of several inputs",
		    lseek(fd, 0, SEEK_SET) == 0 &&
		    flr_pack_inputs(&moved, 1, &o, append, &out, &e) == FLR_OK);
		expect("at its moved address", strstr(out.text, "\n[AFFFFF0") != NULL);
	}
	close(fd);
	unlink(path);

	fd = named_file_of("\x01\x02", 2, path);
	flr_image_options_init(&o);
	o.address = 0xFFFFFFFF;
	expect("read, a binary that runs past 4 GiB is the input's fault",
	    flr_read_image_fd(fd, "in", &o, &h, &e) == FLR_ERR_INPUT);
	expect_text("why", e.message, "in: does not fit below 4 GiB at 0xFFFFFFFF");
	flr_image_options_init(&o);
	o.address = 0x100;
	expect("a binary read from byte 1 on", lseek(fd, 1, SEEK_SET) == 1 &&
	    flr_read_image_fd(fd, "in", &o, &h, &e) == FLR_OK);
	expect_text("gives its bytes from there", got.text, "bytes 0x00000100 02\n");
	close(fd);
	unlink(path);
	reports_free(&got);
}

/* Two Intel HEX records out of order: the bytes as the input gives them. */
static void
test_read_image(void)
{
	static const char hex[] = ":020010001122BB\n:0100000001FE\n:00000001FF\n";
	struct reports r = {0};
	flr_handlers h = logging_handlers(&r);
	flr_image_options o;
	flr_error e = FLR_ERROR_INIT;
	char path[FILE_PATH_MAX];
	int fd = named_file_of(hex, strlen(hex), path);

	flr_image_options_init(&o);
	o.format = FLR_FORMAT_IHEX;
	o.change = 0x1000;
	expect("an image is read", flr_read_image_fd(fd, "in.hex", &o, &h, &e) == FLR_OK);
	expect_text("its bytes", r.text, "bytes 0x00001010 11 22\nbytes 0x00001000 01\n");
	reports_free(&r);
	/* A crop that keeps none of its bytes is said as the crop. */
	o.change = 0;
	o.cropped = 1;
	o.crop_low = 0x20;
	o.crop_high = 0x30;
	expect("a crop with nothing in it", lseek(fd, 0, SEEK_SET) == 0 &&
	    flr_read_image_fd(fd, "in.hex", &o, &h, &e) == FLR_ERR_INPUT);
	expect_text("says so", e.message, "in.hex: no byte of it lies within --crop=0x20,0x30");
	reports_free(&r);
	/* Handlers that take no bytes: the reading is a check alone. */
	o.cropped = 0;
	h.bytes = NULL;
	expect("no bytes handler", lseek(fd, 0, SEEK_SET) == 0 &&
	    flr_read_image_fd(fd, "in.hex", &o, &h, &e) == FLR_OK);
	expect_text("and nothing else is said", r.text, "");
	close(fd);
	unlink(path);
}

/* The start address an input gives, handed once after its bytes: the
   first of several, none for 0, and a handler that stops the reading. */
struct starts {
	int calls;
	uint32_t address;
	int stop;
};

static int
keep_start(void *user, uint32_t address)
{
	struct starts *s = user;

	s->calls++;
	s->address = address;
	return s->stop;
}

static void
test_start_address(void)
{
	static const struct {
		const char *what, *text;
		flr_format format;
		int calls;
		uint32_t address;
	} cases[] = {
	    {"an Intel HEX 05 record", ":0100000001FE\n:0400000508000101ED\n:00000001FF\n",
		FLR_FORMAT_IHEX, 1, 0x08000101},
	    {"an Intel HEX 03 record, CS:IP", ":0100000001FE\n:0400000312340010A3\n:00000001FF\n",
		FLR_FORMAT_IHEX, 1, 0x12350},
	    {"the first of two", ":0400000500000010E7\n:0100000001FE\n:0400000500000020D7\n"
		":00000001FF\n", FLR_FORMAT_IHEX, 1, 0x10},
	    {"an S7 record", "S3060800000001F0\nS70508000101F0\n", FLR_FORMAT_SREC, 1, 0x08000101},
	    {"an S9 record of 0, which gives none", "S104000001FA\nS9030000FC\n", FLR_FORMAT_SREC,
		0, 0},
	    {"no start record", ":0100000001FE\n:00000001FF\n", FLR_FORMAT_IHEX, 0, 0},
	};
	char path[FILE_PATH_MAX];
	flr_image_options o;
	flr_error e = FLR_ERROR_INIT;
	size_t i;

	for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		struct starts got = {0, 0, 0};
		flr_handlers h = FLR_HANDLERS_INIT;
		int fd = named_file_of(cases[i].text, strlen(cases[i].text), path);

		h.user = &got;
		h.start = keep_start;
		flr_image_options_init(&o);
		o.format = cases[i].format;
		expect(cases[i].what, flr_read_image_fd(fd, "in", &o, &h, &e) == FLR_OK);
		expect(cases[i].what, got.calls == cases[i].calls && got.address == cases[i].address);
		if (cases[i].calls == 1) {
			got.stop = 1;
			expect("a start handler that stops the reading", lseek(fd, 0, SEEK_SET) == 0 &&
			    flr_read_image_fd(fd, "in", &o, &h, &e) == FLR_STOPPED);
		}
		close(fd);
		unlink(path);
	}
}

/* A write that fails ends the packing with FLR_ERR_OUTPUT, after which
   the library writes nothing more: through flr_pack_fd, with records
   enough for several writes, and through a writer at its finish. */
struct failing_output {
	int calls, fail_at;	/* the call that fails, from 1 */
	int after_failure;	/* calls made after it */
};

static int
fail_once_reached(void *user, const unsigned char *bytes, size_t n)
{
	struct failing_output *o = user;

	(void)bytes;
	(void)n;
	if (o->calls >= o->fail_at)
		o->after_failure++;
	return ++o->calls >= o->fail_at;
}

static void
test_output_failures(void)
{
	static unsigned char image[1 << 20];
	size_t i;
	int fd, fail_at;

	for (i = 0; i < sizeof image; i++)
		image[i] = (unsigned char)(i * 7 + 1);
	fd = file_of(image, sizeof image);
	for (fail_at = 1; fail_at <= 3; fail_at++) {
		struct failing_output out = {0, fail_at, 0};
		flr_image_options o;
		flr_error e = FLR_ERROR_INIT;

		flr_image_options_init(&o);
		expect("a failed write fails the packing", lseek(fd, 0, SEEK_SET) == 0 &&
		    flr_pack_fd(fd, "big.bin", &o, fail_once_reached, &out, &e) == FLR_ERR_OUTPUT);
		expect_text("saying so", e.message, "the records could not be written");
		expect("and nothing is written after it", out.calls == fail_at &&
		    out.after_failure == 0);
	}
	close(fd);
	{
		struct failing_output out = {0, 1, 0};
		flr_error e = FLR_ERROR_INIT;
		flr_writer *w = flr_writer_new("c", fail_once_reached, &out);

		expect("a writer", w != NULL && flr_writer_bytes(w, 0, image, 100, &e) == FLR_OK);
		expect("fails at its finish", flr_writer_finish(w, &e) == FLR_ERR_OUTPUT);
		expect_text("saying so", e.message, "the records could not be written");
		expect("and stays failed", flr_writer_bytes(w, 200, image, 1, &e) == FLR_ERR_OUTPUT);
		flr_writer_free(w);
	}
	/* A hex writer's records are written at its finish, a buffer at once. */
	for (int format = FLR_FORMAT_IHEX; format <= FLR_FORMAT_SREC; format++) {
		struct failing_output out = {0, 1, 0};
		flr_error e = FLR_ERROR_INIT;
		flr_hex_writer *w = flr_hex_writer_new((flr_format)format, NULL, 0xFFFF,
		    fail_once_reached, &out);

		expect("a hex writer", w != NULL && flr_hex_writer_bytes(w, 0, image, 100, &e) == FLR_OK);
		expect("fails at its finish", flr_hex_writer_finish(w, &e) == FLR_ERR_OUTPUT);
		expect_text("saying so", e.message, "the records could not be written");
		flr_hex_writer_free(w);
	}
}

/* A pipe that must be read more than once is copied by the library to a
   work file of its own: alone, as it is read; among other inputs, whole
   first. Either packs as the same text from a file does, and leaves no
   descriptor open. A copy that cannot be made is a failed call naming
   TMPDIR, before anything is written. */
static int
pipe_of(const char *text)
{
	int fds[2];

	if (pipe(fds) != 0 || write(fds[1], text, strlen(text)) != (ssize_t)strlen(text)) {
		puts("cannot make a pipe");
		exit(2);
	}
	close(fds[1]);
	return fds[0];
}

static int
lowest_free_descriptor(void)
{
	int fd = dup(0);

	close(fd);
	return fd;
}

static void
test_pipes_copied(void)
{
	static const char hex[] = ":0100000011EE\n:00000001FF\n";
	static struct buffer from_pipe, from_file;
	flr_image_options o;
	flr_error e = FLR_ERROR_INIT;
	const int free_before = lowest_free_descriptor();
	int in, file, bin;

	flr_image_options_init(&o);
	o.format = FLR_FORMAT_IHEX;
	in = pipe_of(hex);
	expect("a lone pipe packs", flr_pack_fd(in, "in", &o, append, &from_pipe, &e) == FLR_OK);
	close(in);
	file = file_of(hex, strlen(hex));
	expect("as the file packs", flr_pack_fd(file, "in", &o, append, &from_file, &e) == FLR_OK &&
	    from_pipe.len == from_file.len && memcmp(from_pipe.text, from_file.text,
	    from_pipe.len) == 0);
	close(file);

	{
		flr_input inputs[2] = {{sizeof(flr_input), -1, "in", FLR_FORMAT_IHEX, 0},
		    {sizeof(flr_input), -1, "z", FLR_FORMAT_BINARY, 0x100}};

		flr_image_options_init(&o);
		from_pipe.len = from_file.len = 0;
		inputs[0].fd = pipe_of(hex);
		inputs[1].fd = bin = file_of("Z", 1);
		expect("a pipe among others packs", flr_pack_inputs(inputs, 2, &o, append, &from_pipe,
		    &e) == FLR_OK);
		close(inputs[0].fd);
		inputs[0].fd = file_of(hex, strlen(hex));
		expect("as files pack", lseek(bin, 0, SEEK_SET) == 0 &&
		    flr_pack_inputs(inputs, 2, &o, append, &from_file, &e) == FLR_OK &&
		    from_pipe.len == from_file.len && memcmp(from_pipe.text, from_file.text,
		    from_pipe.len) == 0);
		close(inputs[0].fd);
		close(bin);
	}
	expect("no copy is left open", lowest_free_descriptor() == free_before);

	{
		const char *saved = getenv("TMPDIR");
		char held[FILE_PATH_MAX] = "";
		struct buffer out = {{0}, 0};
		flr_input inputs[1] = {{sizeof(flr_input), -1, "in", FLR_FORMAT_BINARY, 0}};
		size_t i;

		if (saved != NULL)
			text_of(held, sizeof held, "%s", saved);
		setenv("TMPDIR", "/nonexistent", 1);
		for (i = 0; i < 2; i++) {
			flr_image_options_init(&o);
			o.format = FLR_FORMAT_IHEX;
			in = pipe_of(hex);
			inputs[0].fd = in;
			expect("no copy, a failed call", (i == 0 ? flr_pack_fd(in, "in", &o, append, &out,
			    &e) : flr_pack_inputs(inputs, 1, &o, append, &out, &e)) == FLR_ERR_IO);
			expect_text("naming TMPDIR", e.message, "create(a work file in /nonexistent, "
			    "which TMPDIR names): No such file or directory");
			expect("with its errno", e.sys_errno == ENOENT);
			expect("and nothing written", out.len == 0);
			close(in);
		}
		if (saved != NULL)
			setenv("TMPDIR", held, 1);
		else
			unsetenv("TMPDIR");
	}
}

/* Zeros given are written, so that later zeros win over earlier bytes;
   and bytes beyond 0xFFFFFF run on from the bytes just before them. */
static void
test_writer_zeros_and_run_on(void)
{
	static const unsigned char zeros[100] = {0}, five[] = {1, 2, 3, 4, 5};
	unsigned char ff[100];
	char want[1024], *at = want;
	struct buffer written = {{0}, 0};
	struct reports loaded = {0};
	flr_handlers h = logging_handlers(&loaded);
	flr_summary s = FLR_SUMMARY_INIT;
	flr_error e = FLR_ERROR_INIT;
	flr_writer *w = flr_writer_new(NULL, append, &written);
	int i;

	memset(ff, 0xFF, sizeof ff);
	at += sprintf(at, "bytes 0x00000010");
	for (i = 0; i < 100; i++)
		at += sprintf(at, " FF");
	/* 100 bytes: an address record, data records of 48, 48 and 4, a check
	   record; twice, then the end mark on line 11. */
	at += sprintf(at, "\nblock 1 0x00000010 100 0x0000639C 1/0\nbytes 0x00000010");
	for (i = 0; i < 100; i++)
		at += sprintf(at, " 00");
	sprintf(at, "\nnote/overlap 6:1 the block at 0x00000010 overlaps bytes placed earlier; the later "
	    "bytes win\nblock 6 0x00000010 100 0x00000000 1/0\nsummary 0 1 116 11 0 10\n");
	expect("0xFF bytes, then zeros over them",
	    flr_writer_bytes(w, 0x10, ff, sizeof ff, &e) == FLR_OK &&
	    flr_writer_bytes(w, 0x10, zeros, sizeof zeros, &e) == FLR_OK &&
	    flr_writer_finish(w, &e) == FLR_OK);
	flr_writer_free(w);
	expect("they load", flr_read_memory(written.text, written.len, &h, &s, NULL) == FLR_OK);
	log_summary(&loaded, &s);
	expect_text("the zeros come last, all 100 of them", loaded.text, want);
	reports_free(&loaded);

	written.len = 0;
	w = flr_writer_new(NULL, append, &written);
	expect("bytes up to 0xFFFFFF, then on past it",
	    flr_writer_bytes(w, 0xFFFFFE, five, 2, &e) == FLR_OK &&
	    flr_writer_bytes(w, 0x1000000, five + 2, 3, &e) == FLR_OK &&
	    flr_writer_finish(w, &e) == FLR_OK);
	flr_writer_free(w);
	loaded = (struct reports){0};
	h = logging_handlers(&loaded);
	expect("they load", flr_read_memory(written.text, written.len, &h, &s, NULL) == FLR_OK);
	expect_text("as one block", loaded.text, "bytes 0x00FFFFFE 01 02 03 04 05\n"
	    "block 1 0x00FFFFFE 5 0x0000000F 1/0\n");
	reports_free(&loaded);
}

/* The writer makes what packing a flat binary of the same bytes makes. */
static void
test_writer(void)
{
	static const unsigned char five[] = {0x01, 0x02, 0x03, 0x0A, 0xFF};
	struct buffer packed = {{0}, 0}, written = {{0}, 0};
	struct reports loaded = {0};
	flr_handlers h = logging_handlers(&loaded);
	flr_image_options o;
	flr_summary s = FLR_SUMMARY_INIT;
	flr_error e = FLR_ERROR_INIT;
	flr_writer *w;
	char path[FILE_PATH_MAX];
	int fd = named_file_of((const char *)five, sizeof five, path);

	flr_image_options_init(&o);
	o.address = 0x1000;
	expect("a flat binary packs", flr_pack_fd(fd, "five.bin", &o, append, &packed, &e) == FLR_OK);
	close(fd);
	unlink(path);

	w = flr_writer_new("five.bin, 5 bytes at 0x001000", append, &written);
	expect("a writer is made", w != NULL);
	expect("its bytes", flr_writer_bytes(w, 0x1000, five, 3, &e) == FLR_OK &&
	    flr_writer_bytes(w, 0x1003, five + 3, 2, &e) == FLR_OK);
	expect("it finishes", flr_writer_finish(w, &e) == FLR_OK);
	expect("no bytes after the finish", flr_writer_bytes(w, 0, five, 1, &e) == FLR_ERR_STATE);
	flr_writer_free(w);
	expect("the writer writes what packing writes",
	    written.len == packed.len && memcmp(written.text, packed.text, packed.len) == 0);
	expect_text("the records", packed.len > 0 ? packed.text : "",
	    ";image five.bin, 5 bytes at 0x001000\n[A001000BD\n"
	    "[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\n[C0000010F\nX\n");

	expect("they load back", flr_read_memory(written.text, written.len, &h, &s, NULL) == FLR_OK);
	log_summary(&loaded, &s);
	expect_text("as those bytes", loaded.text, "bytes 0x00001000 01 02 03 0A FF\n"
	    "block 2 0x00001000 5 0x0000010F 1/0\nsummary 0 0 4101 5 1 3\n");
	reports_free(&loaded);

	w = flr_writer_new(NULL, append, &written);
	expect("a block beyond 0xFFFFFF is refused",
	    flr_writer_bytes(w, 0x1000000, five, 1, &e) == FLR_ERR_INPUT);
	expect_text("why", e.message, "the image: a block starts at 0x01000000, beyond the "
	    "0xFFFFFF an address record can give");
	/* It stays failed with that first error, bytes that fit or not. */
	e.message[0] = '\0';
	expect("later bytes get the first error",
	    flr_writer_bytes(w, 0, five, 1, &e) == FLR_ERR_INPUT);
	expect_text("its message", e.message, "the image: a block starts at 0x01000000, beyond the "
	    "0xFFFFFF an address record can give");
	expect("so does the finish", flr_writer_finish(w, &e) == FLR_ERR_INPUT &&
	    flr_writer_finish(w, &e) == FLR_ERR_INPUT);
	flr_writer_free(w);

	test_writer_zeros_and_run_on();
}

/* Several inputs: each its own blocks in the order given, a clash named
   by both files, and --overwrite's later input winning. */
static void
test_pack_inputs(void)
{
	struct buffer packed = {{0}, 0};
	struct reports loaded = {0};
	flr_handlers h = logging_handlers(&loaded);
	flr_image_options o;
	flr_summary s = FLR_SUMMARY_INIT;
	flr_error e = FLR_ERROR_INIT;
	char hex_path[FILE_PATH_MAX], bin_path[FILE_PATH_MAX];
	static const char ab_hex[] = ":020010000A0BD9\n:00000001FF\n";
	static const char comment[] = ";image two.bin, flat binary at 0x000011 + ab.hex, Intel HEX\n";
	int hex = named_file_of(ab_hex, strlen(ab_hex), hex_path);
	int bin = named_file_of("\x01\x02", 2, bin_path);
	flr_input in[2] = {{sizeof(flr_input), bin, "two.bin", FLR_FORMAT_BINARY, 0x11}, {sizeof(flr_input), hex, "ab.hex", FLR_FORMAT_IHEX, 0}};

	flr_image_options_init(&o);
	expect("no input is a caller's fault", flr_pack_inputs(in, 0, &o, append, &packed, &e) ==
	    FLR_ERR_STATE);
	expect("a clash is refused", flr_pack_inputs(in, 2, &o, append, &packed, &e) == FLR_ERR_INPUT);
	expect_text("naming both", e.message, "ab.hex:1:12: address 0x00000011 is given 0x0B here "
	    "and 0x01 by two.bin at offset 0x0 before it; --overwrite lets the later input win");
	expect("and nothing is written", packed.len == 0);

	o.overwrite = 1;
	expect("--overwrite packs them", lseek(hex, 0, SEEK_SET) == 0 && lseek(bin, 0, SEEK_SET) == 0 &&
	    flr_pack_inputs(in, 2, &o, append, &packed, &e) == FLR_OK);
	expect("they load back", flr_read_memory(packed.text, packed.len, &h, &s, NULL) == FLR_OK);
	log_summary(&loaded, &s);
	/* The binary's block first, as given, then the Intel HEX one over it. */
	expect_text("the later wins", loaded.text, "bytes 0x00000011 01 02\n"
	    "block 2 0x00000011 2 0x00000003 1/0\nbytes 0x00000010 0A 0B\n"
	    "note/overlap 5:1 the block at 0x00000010 overlaps bytes placed earlier; the later bytes win\n"
	    "block 5 0x00000010 2 0x00000015 1/0\nsummary 0 1 19 8 1 6\n");
	expect("the comment names both", packed.len > strlen(comment) &&
	    memcmp(packed.text, comment, strlen(comment)) == 0);
	reports_free(&loaded);
	close(hex);
	close(bin);
	unlink(hex_path);
	unlink(bin_path);
}

/* Every conflict to the handler, in address order, with its places; a
   nonzero return stops the telling, not the refusal; without a handler
   the error names the first range and counts them. */
struct told {
	int calls, stop_after;
	char text[1024];
};

static int
tell(void *user, const struct flr_conflict *c)
{
	struct told *t = user;
	size_t used = strlen(t->text);

	snprintf(t->text + used, sizeof t->text - used, "%d %llu+%llu %02X/%02X %s:%llu:%llu %s:%llu "
	    "%s@%llu %u/%u\n", (int)c->kind, (unsigned long long)c->address,
	    (unsigned long long)c->length, c->first_value, c->later_value, c->first.file,
	    (unsigned long long)c->first.line, (unsigned long long)c->first.column, c->later.file,
	    (unsigned long long)c->later.line, c->later.section != NULL ? c->later.section : "-",
	    (unsigned long long)c->later.offset, (unsigned)c->index, (unsigned)c->count);
	return ++t->calls == t->stop_after;
}

static void
test_conflicts_told(void)
{
	struct buffer packed = {{0}, 0};
	flr_image_options o;
	flr_error e = FLR_ERROR_INIT;
	char hex_path[FILE_PATH_MAX], bin_path[FILE_PATH_MAX];
	/* 0x10..0x13 01 02 03 04; the binary at 0x10 gives 09 09 03 09. */
	static const char hex_text[] = ":0400100001020304E2\n:00000001FF\n";
	int hex = named_file_of(hex_text, strlen(hex_text), hex_path);
	int bin = named_file_of("\x09\x09\x03\x09", 4, bin_path);
	flr_input in[2] = {{sizeof(flr_input), hex, "a.hex", FLR_FORMAT_IHEX, 0},
	    {sizeof(flr_input), bin, "b.bin", FLR_FORMAT_BINARY, 0x10}};
	struct told t = {0, 0, ""};

	flr_image_options_init(&o);
	o.conflict = tell;
	o.conflict_user = &t;
	expect("two ranges refused", flr_pack_inputs(in, 2, &o, append, &packed, &e) == FLR_ERR_INPUT);
	expect_text("each told", t.text, "0 16+2 01/09 a.hex:1:10 b.bin:0 -@0 0/2\n"
	    "0 19+1 04/09 a.hex:1:16 b.bin:0 -@3 1/2\n");
	expect_text("and counted", e.message, "2 ranges of addresses, 3 bytes in all, are given two "
	    "values; --overwrite lets the later input win");
	expect("nothing written", packed.len == 0);

	t.calls = 0;
	t.stop_after = 1;
	t.text[0] = '\0';
	expect("a handler that stops", lseek(hex, 0, SEEK_SET) == 0 && lseek(bin, 0, SEEK_SET) == 0 &&
	    flr_pack_inputs(in, 2, &o, append, &packed, &e) == FLR_ERR_INPUT && t.calls == 1);

	o.conflict = NULL;
	expect("no handler", lseek(hex, 0, SEEK_SET) == 0 && lseek(bin, 0, SEEK_SET) == 0 &&
	    flr_pack_inputs(in, 2, &o, append, &packed, &e) == FLR_ERR_INPUT);
	expect_text("the first named and the rest counted", e.message, "b.bin: addresses "
	    "0x00000010..0x00000011 (2 bytes) are given 0x09.. at offset 0x0 and 0x01.. by "
	    "a.hex:1:10 before them; --overwrite lets the later input win; 2 ranges of addresses "
	    "conflict, 3 bytes in all");
	close(hex);
	close(bin);
	unlink(hex_path);
	unlink(bin_path);
}

/* What a command prints on standard error and its status. */
static int
run_quietly(const char *command, char *err, size_t size)
{
	char full[1024];
	FILE *f;
	size_t n;
	int status;

	char path[FILE_PATH_MAX];

	scratch_file("err", path, sizeof path);
	text_of(full, sizeof full, "%s 2>%s", command, path);
	status = system(full);
	f = fopen(path, "rb");
	n = f != NULL ? fread(err, 1, size - 1, f) : 0;
	err[n] = '\0';
	if (f != NULL)
		fclose(f);
	unlink(path);
	return status;
}

/* The bytes of a file. */
static size_t
contents(const char *path, unsigned char *bytes, size_t size)
{
	FILE *f = fopen(path, "rb");
	size_t n = f != NULL ? fread(bytes, 1, size, f) : 0;
	if (f != NULL)
		fclose(f);
	return n;
}

/* Intel HEX and S-records written by the library, read back by objcopy
   and srec_cat: the same bytes at the same addresses, and no warning. A
   block crosses a 64 KiB boundary; S-records also take a 32-bit address. */
static void
test_hex_writer(void)
{
	static const struct {
		flr_format format;
		const char *objcopy_input;	/* objcopy's -I */
		const char *srec_cat_input;	/* srec_cat's format option */
		uint32_t base;			/* of the image compared */
	} forms[] = {
		{FLR_FORMAT_IHEX, "ihex", "-Intel", 0x1FFE8},
		{FLR_FORMAT_SREC, "srec", "", 0x1FFE0},
		{FLR_FORMAT_SREC, "srec", "", 0x12340000},
	};
	size_t f;
	char hex_path[FILE_PATH_MAX], bin_path[FILE_PATH_MAX];

	scratch_file("records", hex_path, sizeof hex_path);
	scratch_file("image.bin", bin_path, sizeof bin_path);
	for (f = 0; f < sizeof forms / sizeof forms[0]; f++) {
		static unsigned char image[200], got[400];
		static struct buffer out;
		uint32_t base = forms[f].base;
		flr_hex_writer *w;
		flr_error e = FLR_ERROR_INIT;
		char command[512], err[1024], what[64];
		size_t i, n;
		FILE *file;

		/* 40 bytes from base, then a gap, then 60 bytes at base + 0x60. */
		memset(image, 0, sizeof image);
		for (i = 0; i < 40; i++)
			image[i] = (unsigned char)(i * 7 + 1);
		for (i = 0x60; i < 0x60 + 60; i++)
			image[i] = (unsigned char)(i * 13 + 5);
		out.len = 0;
		w = flr_hex_writer_new(forms[f].format, "test.flr", base + 0x60 + 59, append, &out);
		text_of(what, sizeof what, "form %zu", f);
		expect(what, w != NULL);
		expect(what, flr_hex_writer_bytes(w, base, image, 40, &e) == FLR_OK);
		expect(what, flr_hex_writer_bytes(w, base + 0x60, image + 0x60, 60, &e) == FLR_OK);
		expect(what, flr_hex_writer_finish(w, &e) == FLR_OK);
		expect("nothing past the highest address",
		    flr_hex_writer_bytes(w, base + 0x60 + 60, image, 1, &e) == FLR_ERR_STATE);
		e.sys_errno = 5;
		expect("no start address after the finish", flr_hex_writer_start(w, 0x100, &e) ==
		    FLR_ERR_STATE && e.sys_errno == 0);
		expect_text("said so", e.message, "the writer was finished");
		flr_hex_writer_free(w);

		if (forms[f].format == FLR_FORMAT_IHEX) {
			/* No data record runs past its 64 KiB: readers differ on
			   whether such a record wraps. */
			const char *line = out.text;
			while ((line = strchr(line, ':')) != NULL) {
				unsigned count, offset, type;
				if (sscanf(line, ":%2x%4x%2x", &count, &offset, &type) == 3 && type == 0)
					expect("a data record stays within its 64 KiB",
					    offset + count <= 0x10000);
				line++;
			}
		}
		file = fopen(hex_path, "wb");
		expect("the records are kept", file != NULL && fwrite(out.text, 1, out.len, file) == out.len);
		if (file != NULL)
			fclose(file);
		/* objcopy's flat binary starts at the lowest address. */
		text_of(command, sizeof command, "objcopy -I %s -O binary %s %s",
		    forms[f].objcopy_input, hex_path, bin_path);
		expect(what, run_quietly(command, err, sizeof err) == 0);
		expect_text("objcopy says nothing", err, "");
		n = contents(bin_path, got, sizeof got);
		expect("objcopy reads the same bytes", n == 0x60 + 60 && memcmp(got, image, n) == 0);
		/* srec_cat, moved down to 0, must read it without a warning. */
		text_of(command, sizeof command, "srec_cat %s %s -offset -0x%X -o %s -binary",
		    hex_path, forms[f].srec_cat_input, (unsigned)base, bin_path);
		expect(what, run_quietly(command, err, sizeof err) == 0);
		expect_text("srec_cat says nothing", err, "");
		n = contents(bin_path, got, sizeof got);
		expect("srec_cat reads the same bytes", n == 0x60 + 60 && memcmp(got, image, n) == 0);
	}
	unlink(hex_path);
	unlink(bin_path);
}

/* The pieces a writer hands over: how many, and the largest. */
struct pieces {
	size_t count, largest, total;
};

static int
count_piece(void *user, const unsigned char *bytes, size_t n)
{
	struct pieces *p = user;
	(void)bytes;
	p->count++;
	p->total += n;
	if (n > p->largest)
		p->largest = n;
	return 0;
}

/* 1 MiB of bytes comes out in pieces of at most 256 KiB, in each form. */
static void
test_hex_writer_pieces(void)
{
	static unsigned char image[1 << 20];
	const flr_format forms[] = {FLR_FORMAT_IHEX, FLR_FORMAT_SREC};
	size_t f;

	memset(image, 0x5A, sizeof image);
	for (f = 0; f < 2; f++) {
		struct pieces got = {0, 0, 0};
		flr_error e = FLR_ERROR_INIT;
		flr_hex_writer *w = flr_hex_writer_new(forms[f], NULL, sizeof image - 1, count_piece,
		    &got);
		expect("a writer", w != NULL);
		expect("takes the bytes", flr_hex_writer_bytes(w, 0, image, sizeof image, &e) == FLR_OK);
		expect("and finishes", flr_hex_writer_finish(w, &e) == FLR_OK);
		flr_hex_writer_free(w);
		/* Over 2 MiB of text: at least nine pieces, none over 256 KiB. */
		expect("in pieces of up to 256 KiB", got.largest <= 256 * 1024 &&
		    got.total > 2 * sizeof image && got.count >= got.total / (256 * 1024));
	}
}

/* Bytes given a few at a time make the same records as given at once,
   whole records gathered from pieces and an S0 header of sixteen bytes
   among them. */
static void
test_hex_writer_small_pieces(void)
{
	const flr_format forms[] = {FLR_FORMAT_IHEX, FLR_FORMAT_SREC};
	static unsigned char image[100];
	static struct buffer whole, pieces;
	size_t f, i;

	for (i = 0; i < sizeof image; i++)
		image[i] = (unsigned char)(i * 13 + 5);
	for (f = 0; f < 2; f++) {
		flr_error e = FLR_ERROR_INIT;
		flr_hex_writer *w;

		whole.len = pieces.len = 0;
		w = flr_hex_writer_new(forms[f], "sixteen bytes!!!", 0xFFFF, append, &whole);
		expect("all at once", w != NULL && flr_hex_writer_bytes(w, 0x10, image, sizeof image,
		    &e) == FLR_OK && flr_hex_writer_finish(w, &e) == FLR_OK);
		flr_hex_writer_free(w);
		w = flr_hex_writer_new(forms[f], "sixteen bytes!!!", 0xFFFF, append, &pieces);
		for (i = 0; i < sizeof image; i += 4)
			expect("four at a time", flr_hex_writer_bytes(w, (uint32_t)(0x10 + i), image + i, 4,
			    &e) == FLR_OK);
		expect("finished", flr_hex_writer_finish(w, &e) == FLR_OK);
		flr_hex_writer_free(w);
		expect("the same records", whole.len == pieces.len &&
		    memcmp(whole.text, pieces.text, whole.len) == 0);
		/* Six data records of sixteen bytes and one of four, each line as
		   long as its bytes make it: Intel HEX's 44 and 20 and its end of
		   12; the S0 of 43, the S1s of 43 and 19, the S5 and the S9 of 11. */
		expect("whole lines", whole.len == (forms[f] == FLR_FORMAT_IHEX ?
		    6 * 44 + 20 + 12 : 43 + 6 * 43 + 19 + 11 + 11));
	}
}

/* The bytes a record file places, as flrload's out.bin holds them. */
struct placed {
	unsigned char image[64];
	unsigned char given[64];
};

static int
keep_placed(void *user, uint32_t address, const unsigned char *bytes, size_t n)
{
	struct placed *p = user;
	size_t i;

	for (i = 0; i < n && address + i < sizeof p->image; i++) {
		p->image[address + i] = bytes[i];
		p->given[address + i] = 1;
	}
	return 0;
}

static void
read_back(const struct buffer *out, struct placed *p)
{
	flr_handlers h = FLR_HANDLERS_INIT;
	flr_summary summary = FLR_SUMMARY_INIT;
	flr_error e = FLR_ERROR_INIT;

	memset(p, 0, sizeof *p);
	h.user = p;
	h.bytes = keep_placed;
	expect("the records read back", flr_read_memory(out->text, out->len, &h, &summary, &e) ==
	    FLR_OK && summary.errors == 0);
}

/* The release steps through the options: the CRC-32 of "123456789" (the
   catalogue's check value 0xCBF43926) stored over a pad, and the steps'
   refusals. */
static void
test_release_steps(void)
{
	static const char *const crc[] = {"crc-32/iso-hdlc:0,9@12"};
	static const char *const bad[] = {"crc-32/iso-hdlc:0,9@12", "crc-99:0,9@20"};
	static const unsigned char want[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
	    0xEE, 0xEE, 0xEE, 0x26, 0x39, 0xF4, 0xCB};
	flr_fill fills[2] = {{0, 4, 1}, {2, 8, 2}};
	flr_image_options o;
	flr_error e = FLR_ERROR_INIT;
	struct buffer out;
	struct placed p;
	flr_handlers h = FLR_HANDLERS_INIT;
	size_t i;
	int fd = file_of("123456789", 9);

	flr_image_options_init(&o);
	expect("no step by default", o.gap_fill == -1 && o.pad_to == 0 && o.fill_count == 0 &&
	    o.align == 0 && o.align_fill == 0xFF && o.checksum_count == 0 && o.symbols == NULL);
	o.gap_fill = 0xEE;
	o.pad_to = 16;
	o.checksums = crc;
	o.checksum_count = 1;
	out.len = 0;
	expect("packed with a CRC over a pad", flr_pack_fd(fd, "n.bin", &o, append, &out, &e) ==
	    FLR_OK);
	read_back(&out, &p);
	expect("its bytes", memcmp(p.image, want, sizeof want) == 0);
	for (i = 0; i < sizeof p.given; i++)
		if (p.given[i] != (i < sizeof want))
			break;
	expect("and no others", i == sizeof p.given);

	o.checksums = bad;
	o.checksum_count = 2;
	out.len = 0;
	expect("a text that is no checksum", lseek(fd, 0, SEEK_SET) == 0 &&
	    flr_pack_fd(fd, "n.bin", &o, append, &out, &e) == FLR_ERR_STATE && out.len == 0);
	expect_text("named", e.message, "options->checksums[1] \"crc-99:0,9@20\": \"crc-99\" is "
	    "no CRC of the catalogue and no checksum this tool knows");
	o.checksum_count = 0;
	o.fills = fills;
	o.fill_count = 2;
	expect("fills that overlap with other bytes", lseek(fd, 0, SEEK_SET) == 0 &&
	    flr_pack_fd(fd, "n.bin", &o, append, &out, &e) == FLR_ERR_STATE);
	fills[1].low = 9;
	fills[1].high = 8;
	expect("a fill that is no range", flr_pack_fd(fd, "n.bin", &o, append, &out, &e) ==
	    FLR_ERR_STATE);
	expect_text("named", e.message, "options->fills[1] is no range within 0..2^32 with a byte");
	o.fills = NULL;
	expect("no fills to a count", flr_pack_fd(fd, "n.bin", &o, append, &out, &e) ==
	    FLR_ERR_STATE);
	expect_text("said", e.message, "options->fills is null, with a fill_count");
	o.fill_count = 0;
	o.align = 3;
	expect("an alignment of 3", flr_pack_fd(fd, "n.bin", &o, append, &out, &e) == FLR_ERR_STATE);
	o.align = 0;
	o.gap_fill = 256;
	expect("a gap fill of 256", flr_pack_fd(fd, "n.bin", &o, append, &out, &e) == FLR_ERR_STATE);
	o.gap_fill = 0;
	h.bytes = keep_placed;
	h.user = &p;
	expect("a reading takes none", lseek(fd, 0, SEEK_SET) == 0 &&
	    flr_read_image_fd(fd, "n.bin", &o, &h, &e) == FLR_ERR_STATE);
	expect("nothing was written by the refusals", out.len == 0);
	close(fd);
}

/* A stored value checked over the caller's runs: the catalogue's check
   value of CRC-32/ISO-HDLC, 0xCBF43926, little-endian at 12. */
static void
test_check_value(void)
{
	static const unsigned char crc[4] = {0x26, 0x39, 0xF4, 0xCB};
	static const unsigned char other[4] = {0x26, 0x39, 0xF4, 0xCC};
	flr_run runs[3] = {{0, (const unsigned char *)"123456789", 9}, {12, crc, 4},
	    {9, (const unsigned char *)"\0\0\0", 3}};
	flr_value v = FLR_VALUE_INIT;
	flr_error e = FLR_ERROR_INIT;

	expect("a value that is stored", flr_check_value("crc-32/iso-hdlc:0,9@12", runs, 2, &v, &e) ==
	    FLR_OK && v.matched && v.length == 4 && v.low == 0 && v.high == 9 && v.dest == 12 &&
	    memcmp(v.value, crc, 4) == 0 && memcmp(v.stored, crc, 4) == 0);
	runs[1].bytes = other;
	expect("one that differs", flr_check_value("crc-32/iso-hdlc:0,9@12", runs, 2, &v, &e) ==
	    FLR_OK && !v.matched && memcmp(v.value, crc, 4) == 0 && memcmp(v.stored, other, 4) == 0);
	expect("a later run wins", flr_check_value("crc-32/iso-hdlc:0,9@12:be", runs, 2, &v, &e) ==
	    FLR_OK && !v.matched && v.value[0] == 0xCB && v.value[3] == 0x26);
	expect("a range with a gap", flr_check_value("sum8:0,12@12", runs, 2, &v, &e) ==
	    FLR_ERR_INPUT);
	expect_text("said", e.message, "--verify=sum8:0,12@12: address 0x00000009 in its range "
	    "0x00000000..0x0000000B holds no byte: no input gives it and no fill covers it");
	expect("filled", flr_check_value("sum8:0,12@12", runs, 3, &v, &e) == FLR_OK &&
	    v.value[0] == 0xDD && v.stored[0] == 0x26 && !v.matched);
	expect("a symbol", flr_check_value("sum8:start,12@12", runs, 3, &v, &e) == FLR_ERR_STATE);
	runs[2].bytes = NULL;
	runs[2].n = 1;
	expect("a run of one byte with none", flr_check_value("sum8:0,12@12", runs, 3, &v, &e) ==
	    FLR_ERR_STATE);
	expect_text("said", e.message, "runs[2].bytes is null");
	expect("no ALGORITHM:LOW,HIGH@DEST", flr_check_value("sum8", runs, 3, &v, &e) == FLR_ERR_STATE);
	expect("no result", flr_check_value("sum8:0,12@12", runs, 3, NULL, &e) == FLR_ERR_STATE);
}

/* What flr_release_runs hands back, gathered as one image: the bytes at
   their addresses, and which were handed. */
struct handed_image {
	unsigned char bytes[64];
	unsigned char handed[64];
	int calls, stop_after;
	uint32_t last;		/* one past the last byte handed: the order */
	int in_order;
};

static int
hand_into(void *user, uint32_t address, const unsigned char *bytes, size_t n)
{
	struct handed_image *h = user;
	h->in_order = h->in_order && address >= h->last;
	h->last = address + (uint32_t)n;
	for (size_t i = 0; i < n && address + i < sizeof h->bytes; i++) {
		h->bytes[address + i] = bytes[i];
		h->handed[address + i] = 1;
	}
	return ++h->calls == h->stop_after;
}

static void
test_release_runs(void)
{
	/* Given out of order, and over each other: a later run wins. */
	flr_run runs[3] = {{0x20, (const unsigned char *)"XY", 2},
	    {0x10, (const unsigned char *)"123456789", 9}, {0x11, (const unsigned char *)"!", 1}};
	static const unsigned char crc[4] = {0x26, 0x39, 0xF4, 0xCB};	/* of 123456789 */
	const char *checksums[1] = {"crc-32/iso-hdlc:0x10,0x19@0x1C"};
	flr_image_options o;
	flr_error e = FLR_ERROR_INIT;
	flr_handlers handlers = FLR_HANDLERS_INIT;
	struct handed_image h;

	flr_image_options_init(&o);
	o.gap_fill = 0xEE;
	o.pad_to = 0x24;
	handlers.user = &h;
	handlers.bytes = hand_into;
	memset(&h, 0, sizeof h);
	h.in_order = 1;
	runs[2].bytes = (const unsigned char *)"2";	/* the same byte again */
	o.checksums = checksums;
	o.checksum_count = 1;
	expect("the steps over the runs", flr_release_runs(runs, 3, &o, &handlers, &e) == FLR_OK);
	expect("in address order", h.in_order);
	expect("the runs as given", memcmp(h.bytes + 0x10, "123456789", 9) == 0 &&
	    memcmp(h.bytes + 0x20, "XY", 2) == 0);
	expect("the gap filled", h.bytes[0x19] == 0xEE && h.bytes[0x1B] == 0xEE &&
	    h.bytes[0x22] == 0xEE && h.bytes[0x23] == 0xEE);
	expect("the value stored", memcmp(h.bytes + 0x1C, crc, 4) == 0);
	expect("nothing below the lowest byte nor past the pad", !h.handed[0x0F] && !h.handed[0x24]);

	/* A handler that stops it. */
	memset(&h, 0, sizeof h);
	h.in_order = 1;
	h.stop_after = 1;
	o.checksum_count = 0;
	o.gap_fill = -1;
	o.pad_to = 0;
	expect("stopped", flr_release_runs(runs, 2, &o, &handlers, &e) == FLR_STOPPED && h.calls == 1);

	/* Refusals. */
	expect("options of no size", flr_release_runs(runs, 1, &(flr_image_options){0}, NULL, &e) ==
	    FLR_ERR_STATE);
	checksums[0] = "crc-32/iso-hdlc:0x10,0x22@0x24";
	o.checksums = checksums;
	o.checksum_count = 1;
	memset(&h, 0, sizeof h);
	expect("a value over a gap", flr_release_runs(runs, 2, &o, &handlers, &e) == FLR_ERR_INPUT &&
	    h.calls == 0);
	o.checksum_count = 0;
	expect("no runs, a count", flr_release_runs(NULL, 1, &o, &handlers, &e) == FLR_ERR_STATE);
	runs[0].address = 0xFFFFFFFF;
	expect("a run past 4 GiB", flr_release_runs(runs, 1, &o, &handlers, &e) == FLR_ERR_STATE);
	expect_text("said", e.message, "runs[0] runs past 0xFFFFFFFF");
	expect("no runs at all", flr_release_runs(NULL, 0, NULL, &handlers, &e) == FLR_OK);
}

/* The report lines, cut as snprintf cuts. */
static void
test_format_lines(void)
{
	flr_diagnostic d = {sizeof d, FLR_DIAG_NOTE, FLR_CODE_CUT_SHORT, 7, 3, "the file ends"};
	flr_block b = {sizeof b, 0, 0xFFFFFFFF, 1, 0xFF, 0, 2};
	flr_summary s = FLR_SUMMARY_INIT;
	char buf[200], small[8];

	expect("a diagnostic", flr_format_diagnostic("a.flr", &d, buf, sizeof buf) == 30);
	expect_text("its words", buf, "a.flr:7:3: note: the file ends");
	expect("a block before any address record, at the top",
	    flr_format_block("a.flr", &b, buf, sizeof buf) == strlen(buf));
	expect_text("its words", buf, "a.flr: block before any address record 0xFFFFFFFF..0xFFFFFFFF: "
	    "1 byte, data sum 0x000000FF, check records: 0 matched, 2 failed");
	b.length = 0;
	b.line = 4;
	flr_format_block("a.flr", &b, buf, sizeof buf);
	expect_text("one with no bytes", buf, "a.flr:4: block at 0xFFFFFFFF: no bytes, data sum "
	    "0x000000FF, check records: 0 matched, 2 failed");
	s.image_length = 1;
	s.records = 1;
	s.comment_lines = 1;
	s.errors = 1;
	s.notes = 1;
	flr_format_summary("a.flr", &s, buf, sizeof buf);
	expect_text("a summary of ones", buf, "a.flr: image of 1 byte, no end mark; 1 comment line, "
	    "1 record, 1 error, 1 note");
	expect("the length when cut", flr_format_summary("a.flr", &s, small, sizeof small) ==
	    strlen(buf));
	expect_text("cut", small, "a.flr: ");
	expect("no buffer at all", flr_format_diagnostic("a.flr", &d, NULL, 0) == 30);
}

/* An ELF file's names for its addresses: a function and an object, each
   in its section, as the host's as and ld lay them out; refusals. */
static void
test_symbols(void)
{
	flr_error e = FLR_ERROR_INIT;
	const char *symbol = "x", *section = "x";
	uint64_t offset = 9;
	char path[FILE_PATH_MAX];
	int fd = named_file_of("not ELF\n", 8, path);

	close(fd);
	expect("a file that is no ELF file", flr_symbols_open(path, &e) == NULL);
	expect("no path", flr_symbols_open(NULL, &e) == NULL);
	expect_text("said", e.message, "path is null");
	flr_symbols_find(NULL, 0, &symbol, &offset, &section);
	expect("no symbols names nothing", symbol == NULL && offset == 0 && section == NULL);
	unlink(path);
#ifdef FLR_TEST_ELF
	{
		char source[FILE_PATH_MAX], elf[FILE_PATH_MAX], command[3 * FILE_PATH_MAX + 128];
		char err[512];
		flr_symbols *s;
		FILE *f;

		scratch_file("names.s", source, sizeof source);
		scratch_file("names.elf", elf, sizeof elf);
		f = fopen(source, "w");
		expect("the source is written", f != NULL);
		if (f == NULL)
			return;
		fputs("\t.text\n\t.globl f\n\t.type f, @function\nf:\t.byte 1, 2, 3, 4\n"
		    "\t.size f, 4\n\t.section .tab, \"a\"\n\t.type v, @object\nv:\t.byte 5, 6\n"
		    "\t.size v, 2\n", f);
		fclose(f);
		text_of(command, sizeof command, "as -o %s.o %s && ld -e 0 -Ttext=0x1000 "
		    "--section-start=.tab=0x2000 -o %s %s.o", elf, source, elf, elf);
		expect("as and ld make it", run_quietly(command, err, sizeof err) == 0);
		s = flr_symbols_open(elf, &e);
		expect("its names are read", s != NULL);
		flr_symbols_find(s, 0x1002, &symbol, &offset, &section);
		expect_text("in the function", symbol != NULL ? symbol : "(none)", "f");
		expect("at its offset", offset == 2);
		expect_text("in its section", section != NULL ? section : "(none)", ".text");
		flr_symbols_find(s, 0x2001, &symbol, &offset, NULL);
		expect_text("in the object", symbol != NULL ? symbol : "(none)", "v");
		expect("one in", offset == 1);
		flr_symbols_find(s, 0x2002, &symbol, &offset, &section);
		expect("past both, nothing", symbol == NULL && section == NULL);
		flr_symbols_free(s);
		unlink(elf);
		unlink(source);
		text_of(command, sizeof command, "%s.o", elf);
		unlink(command);
	}
#endif
}

static const struct test_case tests[] = {
	{"release steps", test_release_steps},
	{"check value", test_check_value},
	{"release runs", test_release_runs},
	{"format lines", test_format_lines},
	{"hex writer pieces", test_hex_writer_pieces},
	{"hex writer small pieces", test_hex_writer_small_pieces},
	{"hex writer", test_hex_writer},
	{"refusals", test_refusals},
	{"read image", test_read_image},
	{"start address", test_start_address},
	{"writer", test_writer},
	{"options refused", test_options_refused},
	{"pack inputs", test_pack_inputs},
	{"conflicts told", test_conflicts_told},
	{"symbols", test_symbols},
	{"pipes copied", test_pipes_copied},
	{"output failures", test_output_failures},
};

int
main(void)
{
	int status;

	scratch_directory(scratch);
	status = RUN_TESTS(tests);
	rmdir(scratch);
	return status;
}
