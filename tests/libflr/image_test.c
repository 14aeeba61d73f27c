/* libflr's image side through its C API: each reader's refusals, with
 * the message flrpack(1) prints after its name; the bytes an image gives;
 * and the writer, whose records must be byte for byte those that packing
 * the same bytes as a flat binary makes, and must load back. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <flr.h>

#include "reports.h"

static int failures;

static void
expect_text(const char *what, const char *got, const char *want)
{
	if (strcmp(got != NULL ? got : "", want) != 0) {
		printf("FAIL %s\n--- got:\n%s\n--- want:\n%s\n", what, got != NULL ? got : "", want);
		failures++;
	}
}

static void
expect(const char *what, int ok)
{
	if (!ok) {
		printf("FAIL %s\n", what);
		failures++;
	}
}

/* A file holding bytes, open for reading from its start. */
static int
file_of(const char *bytes, size_t n, char *path)
{
	int fd;

	strcpy(path, "/tmp/libflr-image.XXXXXX");
	fd = mkstemp(path);
	if (fd < 0 || write(fd, bytes, n) != (ssize_t)n || lseek(fd, 0, SEEK_SET) != 0) {
		puts("cannot make a test file");
		exit(2);
	}
	return fd;
}

struct buffer {
	char text[1 << 16];
	size_t len;
};

static int
append(void *user, const unsigned char *bytes, size_t n)
{
	struct buffer *b = user;
	if (b->len + n > sizeof b->text)
		return 1;
	memcpy(b->text + b->len, bytes, n);
	b->len += n;
	return 0;
}

static const struct refusal {
	flr_format format;
	uint32_t address;	/* of a flat binary */
	const char *bytes;
	const char *message;	/* after the file's name */
} refusals[] = {
	{FLR_FORMAT_BINARY, 0xFFFFFFFF, "\x01\x02", ": does not fit below 4 GiB at 0xFFFFFFFF"},
	{FLR_FORMAT_IHEX, 0, ":0100000001FF\n:00000001FF\n",
	    ":1:12: checksum is 0xFF, the record needs 0xFE"},
	{FLR_FORMAT_IHEX, 0, "0100000001FE\n", ":1:1: a record starts with ':', not 0x30"},
	{FLR_FORMAT_IHEX, 0, ":0100000001FE\n", ":1:1: the file ends without an end-of-file record "
	    "(:00000001FF)"},
	{FLR_FORMAT_IHEX, 0, ":00000001FF\n", ": no data record: nothing to pack"},
	{FLR_FORMAT_IHEX, 0, ":04010000AABBCCDDED\n:020100000000FD\n:00000001FF\n",
	    ":2:10: address 0x00000100 is given 0x00 here and 0xAA on line 1 (column 10); "
	    "--overwrite lets the later byte win"},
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
		char path[64], want[512], what[64];
		struct buffer out = {{0}, 0};
		flr_image_options o;
		flr_error e;
		int fd = file_of(c->bytes, strlen(c->bytes), path);

		flr_image_options_init(&o);
		o.format = c->format;
		o.address = c->address;
		snprintf(what, sizeof what, "refusal %zu", i);
		expect(what, flr_pack_fd(fd, "in", &o, append, &out, &e) == FLR_ERR_INPUT);
		snprintf(want, sizeof want, "in%s", c->message);
		expect_text(what, e.message, want);
		expect("nothing is written for a refused input", out.len == 0);
		close(fd);
		unlink(path);
	}
}

/* Two Intel HEX records out of order: the bytes as the input gives them. */
static void
test_read_image(void)
{
	static const char hex[] = ":020010001122BB\n:0100000001FE\n:00000001FF\n";
	struct reports r = {0};
	flr_handlers h = logging_handlers(&r);
	flr_image_options o;
	flr_error e;
	char path[64];
	int fd = file_of(hex, strlen(hex), path);

	flr_image_options_init(&o);
	o.format = FLR_FORMAT_IHEX;
	o.change = 0x1000;
	expect("an image is read", flr_read_image_fd(fd, "in.hex", &o, &h, &e) == FLR_OK);
	expect_text("its bytes", r.text, "bytes 0x00001010 11 22\nbytes 0x00001000 01\n");
	reports_free(&r);
	close(fd);
	unlink(path);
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
	flr_summary s;
	flr_error e;
	flr_writer *w;
	char path[64];
	int fd = file_of((const char *)five, sizeof five, path);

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
	flr_writer_free(w);
}

int
main(void)
{
	test_refusals();
	test_read_image();
	test_writer();
	if (failures != 0) {
		printf("%d failed\n", failures);
		return 1;
	}
	puts("ok");
	return 0;
}
