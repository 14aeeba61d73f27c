/* Two readers in two threads at once, under ThreadSanitizer: each reads
 * its file over and over, and writes its first bytes as records, and must
 * give what one thread alone gives.
 * Any shared state between readers is a race the sanitizer stops on. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <flr.h>

#include "support/check.h"
#include "support/reports.h"

struct job {
	const char *bytes;
	size_t size;
	char *alone;		/* what one reading alone reports */
	int differed;
};

/* Both files make diagnostics, blocks and bytes, so that the two
   readers meet in every part of the library at once. */
static const char first[] = "[A001000BD\n#\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80" "B2\n"
    "[C0000010F\nX\n";
static const char second[] = ";cut\n[A001000BD\n[A001000BC\n:0100000001FE\n[D\x85\x81\x88";

static char *
read_once(const struct job *j)
{
	struct reports r = {0};
	flr_handlers h = logging_handlers(&r);
	flr_reader *reader = flr_reader_new(&h);
	flr_summary s = FLR_SUMMARY_INIT;
	size_t at;

	/* In pieces of three, so that the readers interleave finely. */
	for (at = 0; at < j->size; at += 3)
		flr_reader_feed(reader, j->bytes + at, j->size - at < 3 ? j->size - at : 3, NULL);
	flr_reader_finish(reader, &s, NULL);
	flr_reader_free(reader);
	log_summary(&r, &s);
	return r.text;
}

/* The job's file's first bytes written again as records, by a writer. */
static void
write_once(const struct job *j, struct buffer *b)
{
	flr_writer *w = flr_writer_new("threads", append, b);

	b->len = 0;
	flr_writer_bytes(w, 0x100, (const unsigned char *)j->bytes, 40, NULL);
	flr_writer_finish(w, NULL);
	flr_writer_free(w);
}

static void *
run(void *arg)
{
	struct job *j = arg;
	struct buffer *alone = malloc(sizeof *alone), *written = malloc(sizeof *written);
	int i;

	if (alone == NULL || written == NULL)
		exit(2);
	write_once(j, alone);
	for (i = 0; i < 2000; i++) {
		char *text = read_once(j);
		write_once(j, written);
		j->differed += strcmp(text, j->alone) != 0;
		j->differed += written->len != alone->len ||
		    memcmp(written->text, alone->text, alone->len) != 0;
		free(text);
	}
	free(alone);
	free(written);
	return NULL;
}

int
main(void)
{
	struct job jobs[2] = {{first, sizeof first - 1, NULL, 0}, {second, sizeof second - 1, NULL, 0}};
	pthread_t threads[2];
	int i, failed = 0;

	for (i = 0; i < 2; i++)
		jobs[i].alone = read_once(&jobs[i]);
	for (i = 0; i < 2; i++)
		if (pthread_create(&threads[i], NULL, run, &jobs[i]) != 0)
			return 2;
	for (i = 0; i < 2; i++) {
		pthread_join(threads[i], NULL);
		if (jobs[i].differed != 0) {
			printf("FAIL thread %d: %d readings differed from one alone\n", i, jobs[i].differed);
			failed = 1;
		}
		free(jobs[i].alone);
	}
	if (!failed)
		puts("ok");
	return failed;
}
