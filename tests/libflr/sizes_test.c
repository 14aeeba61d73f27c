/* The structs' sizes, as programs built against other 1.x headers give
 * them: a later header's larger structs with their unknown fields zero
 * are taken, with them set are refused, a size below 1.0's or none is
 * refused, and a struct the library fills is filled as far as its size
 * says and no further. And the errno a failed call gives. */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <flr.h>

#include "support/check.h"
#include "support/files.h"
#include "support/reports.h"

#define WORKED "[A001000BD\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\n[C0000010F\nX\n"

/* Each struct as a later header might lay it out: one more field. */
struct later_summary { flr_summary s; uint64_t later; };
struct later_handlers { flr_handlers h; void *later; };
struct later_options { flr_image_options o; uint64_t later; };
struct later_input { flr_input in; uint64_t later; };

static const char SENTINEL[] = "untouched";

static int
count_bytes(void *user, uint32_t address, const unsigned char *bytes, size_t n)
{
	(void)address;
	(void)bytes;
	*(size_t *)user += n;
	return 0;
}

static void
test_error_sizes(void)
{
	flr_error e = FLR_ERROR_INIT;

	/* No size: the error is not written, and the call says so. */
	e.size = 0;
	strcpy(e.message, SENTINEL);
	expect("an error without its size", flr_read_path("/nonexistent", NULL, NULL, &e) ==
	    FLR_ERR_STATE);
	expect_text("is not written", e.message, SENTINEL);
	/* 1.0's fields without the tail padding are enough. */
	e.size = offsetof(flr_error, sys_errno) + sizeof e.sys_errno;
	expect("an error of 1.0's fields", flr_read_path("/nonexistent", NULL, NULL, &e) ==
	    FLR_ERR_IO);
	expect_text("is written", e.message, "open(/nonexistent): No such file or directory");
	e.size = offsetof(flr_error, sys_errno);
	strcpy(e.message, SENTINEL);
	expect("one field short", flr_read_path("/nonexistent", NULL, NULL, &e) == FLR_ERR_STATE);
	expect_text("is not written either", e.message, SENTINEL);
	/* The image side alike: its failure is not written either. */
	e.size = 0;
	strcpy(e.message, SENTINEL);
	expect("an image packed with an error without its size",
	    flr_pack_fd(-1, "none", NULL, append, NULL, &e) == FLR_ERR_STATE);
	expect_text("is not written", e.message, SENTINEL);
}

static void
test_summary_sizes(void)
{
	struct later_summary big;
	flr_summary none = FLR_SUMMARY_INIT;
	flr_error e = FLR_ERROR_INIT;

	memset(&big, 0xA5, sizeof big);
	big.s.size = sizeof big;
	expect("a later summary", flr_read_memory(WORKED, strlen(WORKED), NULL, &big.s, &e) ==
	    FLR_OK);
	expect("is filled", big.s.records == 3 && big.s.image_length == 4101 &&
	    big.s.end_mark_line == 4 && big.s.errors == 0);
	expect("its size stays", big.s.size == sizeof big);
	expect("and its later field too", big.later == 0xA5A5A5A5A5A5A5A5ull);

	/* 1.0's fields are enough; one short is refused. */
	none.size = offsetof(flr_summary, records) + sizeof none.records;
	expect("a summary of 1.0's fields", flr_read_memory(WORKED, strlen(WORKED), NULL, &none,
	    &e) == FLR_OK && none.records == 3);
	none.size = offsetof(flr_summary, records);
	none.records = 0;
	expect("one field short", flr_read_memory(WORKED, strlen(WORKED), NULL, &none, &e) ==
	    FLR_ERR_STATE && none.records == 0);

	none.size = 0;
	e.sys_errno = ENOENT;
	expect("a summary without its size", flr_read_memory(WORKED, strlen(WORKED), NULL, &none,
	    &e) == FLR_ERR_STATE);
	expect("no system call failed for it", e.sys_errno == 0);
	expect_text("is named", e.message, "summary->size is 0, which no flr.h gives: set it to the "
	    "sizeof the struct (the FLR_..._INIT initialisers and flr_image_options_init do)");
	expect("and not filled", none.records == 0);
}

static void
test_handler_sizes(void)
{
	struct later_handlers later;
	flr_error e = FLR_ERROR_INIT;
	size_t placed = 0;
	flr_reader *r;

	memset(&later, 0, sizeof later);
	later.h.size = sizeof later;
	later.h.user = &placed;
	later.h.bytes = count_bytes;
	expect("later handlers, their new one unset", flr_read_memory(WORKED, strlen(WORKED),
	    &later.h, NULL, &e) == FLR_OK && placed == 5);

	later.later = &placed;
	errno = 0;
	expect("with it set: a reader is refused", flr_reader_new(&later.h) == NULL);
	expect("as built against a newer header", errno == ENOTSUP);
	expect("and a reading", flr_read_memory(WORKED, strlen(WORKED), &later.h, NULL, &e) ==
	    FLR_ERR_STATE);
	{
		char want[400];
		text_of(want, sizeof want, "handlers->size is %zu, with fields set that this library "
		    "(libflr %s, whose struct has %zu bytes) does not know: the program was built with "
		    "a newer flr.h than this library; run it with a libflr at least as new as that "
		    "header", sizeof later, flr_version(), sizeof later.h);
		expect_text("said to be a newer header's", e.message, want);
	}
	expect("no system call failed", e.sys_errno == 0);

	later.later = NULL;
	later.h.size = offsetof(flr_handlers, block);
	errno = 0;
	expect("one handler short", flr_reader_new(&later.h) == NULL && errno == EINVAL);

	/* A size no layout comes near is refused unread: the struct lies at
	   the end of a page with none mapped after it, so that reading on
	   for its unknown fields would fault. */
	{
		long page = sysconf(_SC_PAGESIZE);
		unsigned char *two = mmap(NULL, 2 * (size_t)page, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		flr_handlers *edge;
		expect("two pages", two != MAP_FAILED && munmap(two + page, (size_t)page) == 0);
		edge = (flr_handlers *)(two + page - sizeof *edge);
		memset(edge, 0, sizeof *edge);
		edge->size = (size_t)page * 16;
		errno = 0;
		expect("a size far past any layout: no reader", flr_reader_new(edge) == NULL &&
		    errno == EINVAL);
		expect("nor a reading", flr_read_memory(WORKED, strlen(WORKED), edge, NULL, &e) ==
		    FLR_ERR_STATE);
		expect("named", strncmp(e.message, "handlers->size is ", 18) == 0 &&
		    strstr(e.message, "which no flr.h gives") != NULL);
		{
			/* The largest size taken: its unknown fields all zero. */
			static size_t room[FLR_STRUCT_SIZE_MAX / sizeof(size_t)];
			flr_handlers *largest = (flr_handlers *)(void *)room;
			flr_reader *taken;
			largest->size = FLR_STRUCT_SIZE_MAX;
			taken = flr_reader_new(largest);
			expect("a size of FLR_STRUCT_SIZE_MAX, zero past ours, is taken", taken != NULL);
			flr_reader_free(taken);
		}
		edge->size = 4097;
		errno = 0;
		expect("one past the largest size taken, 4096: refused unread",
		    flr_reader_new(edge) == NULL && errno == EINVAL);
		munmap(two, (size_t)page);
	}
	later.h.size = sizeof later.h;
	r = flr_reader_new(&later.h);
	expect("its own size", r != NULL);
	flr_reader_free(r);
}

static void
test_option_and_input_sizes(void)
{
	struct later_options later;
	struct later_input two[2];
	struct buffer out, out_later;
	flr_image_options o;
	flr_error e = FLR_ERROR_INIT;
	int fd = file_of(":0300100001020AE0\n:00000001FF\n", 30);

	flr_image_options_init(&o);
	o.format = FLR_FORMAT_IHEX;
	out.len = 0;
	expect("packed with this header's options", flr_pack_fd(fd, "a.hex", &o, append, &out, &e) ==
	    FLR_OK);

	/* An earlier header's options, which end before the release steps:
	   the steps' defaults (no fill, an alignment byte of 0xFF) hold,
	   not zeros, which would fill the gap with them. */
	{
		flr_image_options early;
		int two = file_of(":0100100001EE\n:0100200002DD\n:00000001FF\n", 40);
		struct buffer as_now, as_early;

		flr_image_options_init(&early);
		early.size = offsetof(flr_image_options, no_end_record) + sizeof early.no_end_record;
		early.format = FLR_FORMAT_IHEX;
		early.gap_fill = 0;
		early.align = 16;
		as_early.len = as_now.len = 0;
		expect("an earlier header's options", flr_pack_fd(two, "two.hex", &early, append,
		    &as_early, &e) == FLR_OK);
		flr_image_options_init(&early);
		early.format = FLR_FORMAT_IHEX;
		expect("this header's, with no step", lseek(two, 0, SEEK_SET) == 0 &&
		    flr_pack_fd(two, "two.hex", &early, append, &as_now, &e) == FLR_OK);
		expect("pack the same: the fields past its size are not read", as_now.len ==
		    as_early.len && memcmp(as_now.text, as_early.text, as_now.len) == 0);
		close(two);
	}

	/* A later header's init: the library knows not the last field, and
	   leaves it zero, so the options are taken. */
	memset(&later, 0xA5, sizeof later);
	flr_image_options_init_size(&later.o, sizeof later);
	expect("the later field is zeroed", later.later == 0 && later.o.size == sizeof later);
	later.o.format = FLR_FORMAT_IHEX;
	out_later.len = 0;
	expect("a later header's options", lseek(fd, 0, SEEK_SET) == 0 &&
	    flr_pack_fd(fd, "a.hex", &later.o, append, &out_later, &e) == FLR_OK);
	expect("pack the same", out.len == out_later.len && memcmp(out.text, out_later.text,
	    out.len) == 0);
	later.later = 1;
	e.sys_errno = ENOENT;
	expect("with the later field set, refused", lseek(fd, 0, SEEK_SET) == 0 &&
	    flr_pack_fd(fd, "a.hex", &later.o, append, &out_later, &e) == FLR_ERR_STATE);
	expect("named", strncmp(e.message, "options->size is ", 17) == 0 &&
	    strstr(e.message, "newer flr.h") != NULL &&
	    e.sys_errno == 0);
	{
		struct later_handlers h;
		memset(&h, 0, sizeof h);
		h.h.size = sizeof h;
		h.later = &h;
		e.sys_errno = ENOENT;
		expect("an image read with later handlers set, refused", lseek(fd, 0, SEEK_SET) == 0 &&
		    flr_read_image_fd(fd, "a.hex", NULL, &h.h, &e) == FLR_ERR_STATE);
		expect("named so", strncmp(e.message, "handlers->size is ", 18) == 0 &&
		    e.sys_errno == 0);
		e.sys_errno = ENOENT;
		expect("no input", flr_pack_inputs(&two[0].in, 0, NULL, append, &out_later, &e) ==
		    FLR_ERR_STATE && e.sys_errno == 0);
		expect_text("said", e.message, "no input to pack");
	}

	/* An array of a later header's inputs is walked at its stride. */
	memset(two, 0, sizeof two);
	two[0].in.size = two[1].in.size = sizeof two[0];
	two[0].in.fd = fd;
	two[0].in.name = "a.hex";
	two[0].in.format = FLR_FORMAT_IHEX;
	two[1].in.fd = file_of("\x01\x02", 2);
	two[1].in.name = "b.bin";
	two[1].in.format = FLR_FORMAT_BINARY;
	two[1].in.address = 0x20;
	out_later.len = 0;
	expect("later inputs", lseek(fd, 0, SEEK_SET) == 0 && flr_pack_inputs(&two[0].in, 2, NULL,
	    append, &out_later, &e) == FLR_OK);
	expect("say both", strstr(out_later.text, "a.hex, Intel HEX + b.bin, flat binary") != NULL);
	two[1].in.size = sizeof(flr_input);
	expect("sizes that differ", flr_pack_inputs(&two[0].in, 2, NULL, append, &out_later, &e) ==
	    FLR_ERR_STATE);
	{
		char want[160];
		text_of(want, sizeof want, "inputs[1]->size is %zu, not %zu as in inputs[0]: give "
		    "every input the same size", sizeof(flr_input), sizeof two[0]);
		expect_text("name the input", e.message, want);
	}
	close(two[1].in.fd);
	close(fd);
}

/* The errno of the system call that failed, and 0 where none did. */
static void
test_errno(void)
{
	flr_error e = FLR_ERROR_INIT;
	flr_image_options o;
	struct buffer out;
	int dir = open(".", O_RDONLY);
	int fd = file_of(":00000001FF\n", 12);

	expect("a missing file", flr_read_path("/nonexistent", NULL, NULL, &e) == FLR_ERR_IO &&
	    e.sys_errno == ENOENT);
	expect("a directory", flr_read_path(".", NULL, NULL, &e) == FLR_ERR_IO &&
	    e.sys_errno == EISDIR);
	flr_image_options_init(&o);
	out.len = 0;
	expect("a directory to pack", flr_pack_fd(dir, "dir", &o, append, &out, &e) == FLR_ERR_IO &&
	    e.sys_errno == EISDIR);
	expect_text("said", e.message, "read(dir): Is a directory");
	o.format = FLR_FORMAT_IHEX;
	expect("a directory of Intel HEX", lseek(dir, 0, SEEK_SET) == 0 &&
	    flr_pack_fd(dir, "dir", &o, append, &out, &e) == FLR_ERR_IO && e.sys_errno == EISDIR);
	expect("a fault of the input", flr_pack_fd(fd, "e.hex", &o, append, &out, &e) ==
	    FLR_ERR_INPUT && e.sys_errno == 0);
	close(dir);
	close(fd);
}

static const struct test_case tests[] = {
	{"error sizes", test_error_sizes},
	{"summary sizes", test_summary_sizes},
	{"handler sizes", test_handler_sizes},
	{"option and input sizes", test_option_and_input_sizes},
	{"errno", test_errno},
};

int
main(void)
{
	return RUN_TESTS(tests);
}
