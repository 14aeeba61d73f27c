/* flrinfo FILE: each block of a record file, its address and length, and
 * every fault, through libflr. Build it with
 *     cc -o flrinfo flrinfo.c $(pkg-config --cflags --libs flr)
 */
#include <inttypes.h>
#include <stdio.h>

#include <flr.h>

static int
on_block(void *user, const flr_block *b)
{
	(void)user;
	if (b->length == 0)
		printf("0x%08" PRIX32 ": no bytes\n", b->address);
	else
		printf("0x%08" PRIX32 "..0x%08" PRIX32 ": %" PRIu64 " bytes\n", b->address,
		    (uint32_t)(b->address + b->length - 1), b->length);
	return 0;
}

static int
on_diagnostic(void *user, const flr_diagnostic *d)
{
	fprintf(stderr, "%s:%" PRIu64 ":%" PRIu64 ": %s: %s\n", (const char *)user, d->line,
	    d->column, d->kind == FLR_DIAG_ERROR ? "error" : "note", d->message);
	return 0;
}

int
main(int argc, char **argv)
{
	flr_handlers handlers = FLR_HANDLERS_INIT;
	flr_summary summary = FLR_SUMMARY_INIT;
	flr_error error = FLR_ERROR_INIT;

	if (argc != 2) {
		fputs("usage: flrinfo FILE\n", stderr);
		return 2;
	}
	handlers.user = argv[1];
	handlers.diagnostic = on_diagnostic;
	handlers.block = on_block;
	if (flr_read_path(argv[1], &handlers, &summary, &error) != FLR_OK) {
		fprintf(stderr, "flrinfo: %s\n", error.message);
		return 2;
	}
	printf("image of %" PRIu64 " bytes, %" PRIu64 " errors, %" PRIu64 " notes\n",
	    summary.image_length, summary.errors, summary.notes);
	return summary.errors != 0 ? 1 : 0;
}
