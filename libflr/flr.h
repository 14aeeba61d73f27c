/*
 * flr.h -- firmware record files, read and checked as flrload reads them.
 *
 * The first half reads record files; the second reads the images that
 * toolchains emit (flat binaries, Intel HEX, S-records, ELF) with the checks
 * flrpack(1) makes, and writes record files from them, byte for byte as
 * flrpack writes them.
 *
 * A record file is text: comment lines (';'), address records ("[A" and six
 * hex digits), data records ("[D", a length character and the bytes six bits
 * to a character), check records ("[C" and eight hex digits) and an end mark
 * ('X'); flr(5) has the format. A reader takes a file's bytes, from memory,
 * a descriptor, a path, or fed as they arrive, and hands back what flrload
 * would do with them: the bytes placed, a run at a time in the file's order;
 * each block's summary; every fault and note with its line and column, in
 * the words flrcheck(1) prints; and the file's summary.
 *
 * Conventions. Every name starts with flr_ or FLR_. No call prints, exits,
 * or touches signals; none keeps a pointer passed to it past its return
 * unless it says so. A call that can fail returns an flr_status and, given
 * an flr_error, fills it with a message to show (it may be NULL). A reader
 * is used by one thread at a time; readers share nothing, so threads may
 * each use their own. A handler must not call back into the reader or
 * writer that called it: a reader refuses a feed or a finish from inside
 * its own handler with FLR_ERR_STATE, and a free there is done when the
 * feed or finish that called the handler returns. A writer or hex
 * writer whose call failed stays failed: every later call returns that
 * first status and message. NULL is allowed for an flr_error, a summary,
 * handlers (none called), options (the defaults), a comment or a header
 * (none), and for each handler; the other pointers must be valid.
 *
 * Growth. Each struct begins with its size, so that a later 1.x can add
 * fields at its end without breaking a program built against an earlier
 * header. A struct the caller allocates has its size set to sizeof the
 * struct before the call: the FLR_..._INIT initialisers and
 * flr_image_options_init do it. The library then reads and writes only
 * that many bytes, takes the fields a program does not know as zero (their
 * default), and refuses with FLR_ERR_STATE a size below 1.0's or above
 * FLR_STRUCT_SIZE_MAX (no layout comes near it; such a size is not read
 * on), or fields past its own that are not zero, which it would not know
 * how to honour: the message then says that the program was built with a
 * newer flr.h than the library it runs with.
 * The structs it hands to handlers carry the size it filled, so a program
 * can tell which fields an older library gave.
 */
#ifndef FLR_H
#define FLR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(FLR_BUILDING)
#define FLR_API __declspec(dllexport)
#elif defined(__GNUC__)
#define FLR_API __attribute__((visibility("default")))
#else
#define FLR_API
#endif

#include "flr_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest struct size taken from a caller. */
#define FLR_STRUCT_SIZE_MAX 4096

/* The library's version, "MAJOR.MINOR.PATCH": that of the copy loaded,
   which FLR_VERSION (flr_version.h) gives for the header compiled against. */
FLR_API const char *flr_version(void);

/* A struct of type with its size set and every other field zero: the
   FLR_..._INIT initialisers, which also serve as values to assign. */
#ifdef __cplusplus
#define FLR_INIT_(type) ([] { type value_{}; value_.size = sizeof value_; return value_; }())
#else
#define FLR_INIT_(type) ((type){ .size = sizeof (type) })
#endif

typedef enum flr_status {
	FLR_OK = 0,		/* done; record errors are reported, not failures */
	FLR_STOPPED = 1,	/* a handler returned nonzero: nothing more was read */
	FLR_ERR_IO = -1,	/* a read failed or a file could not be opened */
	FLR_ERR_NOMEM = -2,	/* memory ran out */
	FLR_ERR_STATE = -3,	/* the call does not fit the reader's or writer's state */
	FLR_ERR_INPUT = -4,	/* an image input is malformed or cannot be packed */
	FLR_ERR_OUTPUT = -5	/* the write function failed */
} flr_status;

/* Why a call failed: "read(app.flr): Is a directory", say. An error whose
   size is not set is not written, and the call returns FLR_ERR_STATE. */
typedef struct flr_error {
	size_t size;		/* sizeof (flr_error) */
	char message[512];
	int sys_errno;		/* errno of the system call that failed, or 0 */
} flr_error;

#define FLR_ERROR_INIT FLR_INIT_(flr_error)

typedef enum flr_kind {
	FLR_DIAG_ERROR,	/* a record error: flrload prints a message beginning with '?' */
	FLR_DIAG_NOTE	/* loads as flrload loads it, but is likely a mistake */
} flr_kind;

/*
 * What a diagnostic is about, one code per kind of fault and of note. The
 * numbers stay what they are in every 1.x, which may add codes; the
 * message text says the same in words, with the values at hand.
 */
typedef enum flr_code {
	/* Errors: flrload reports them and loads on. */
	FLR_CODE_CHECK_MISMATCH = 1,	/* a check record's value is not the data's sum */
	FLR_CODE_RECORD_CHECKSUM = 2,	/* a record's checksum is not the record's sum */
	FLR_CODE_BAD_TYPE = 3,		/* '[' followed by no A, C or D */
	FLR_CODE_BAD_LENGTH = 4,	/* a data record's length character out of range */
	FLR_CODE_BAD_DATA = 5,		/* a data character out of range (a line end, too) */
	FLR_CODE_BAD_ADDRESS = 6,	/* an address record's digit that is no hex digit */
	FLR_CODE_BAD_CHECKSUM_DIGIT = 7,	/* a record checksum digit that is none */
	FLR_CODE_BAD_CHECK_DIGIT = 8,	/* a check record's digit that is none */
	FLR_CODE_TOO_LONG = 9,		/* more after the record checksum than the line end */
	FLR_CODE_NOT_RECORD_FILE = 10,	/* no record and no end mark */
	FLR_CODE_ONLY_SKIPPED = 11,	/* no record, only skipped bytes before the end mark */
	/* Notes: loaded as flrload loads them, but likely a mistake. */
	FLR_CODE_CUT_SHORT = 101,	/* the file ends within a record */
	FLR_CODE_EARLY_DATA = 102,	/* data before any address record, loaded at 0 */
	FLR_CODE_OVERLAP = 103,		/* a block overlaps bytes placed earlier */
	FLR_CODE_SWALLOWED_LINE = 104,	/* a line read as the rest of a broken record */
	FLR_CODE_SKIPPED_BYTE = 105,	/* a byte between records that the loader skips */
	FLR_CODE_AFTER_END_MARK = 106	/* something after the end mark */
} flr_code;

/* The code's name as flrcheck --json gives it ("check_mismatch"), or NULL
   for a number that is no code. */
FLR_API const char *flr_code_name(flr_code code);

/* A fault or a note, at a place in the file (lines and columns from 1). */
typedef struct flr_diagnostic {
	size_t size;		/* of what the library filled */
	flr_kind kind;
	flr_code code;
	uint64_t line;
	uint64_t column;
	const char *message;	/* valid during the handler's call only */
} flr_diagnostic;

/* A block: the bytes from one address record to the next. */
typedef struct flr_block {
	size_t size;		/* of what the library filled */
	uint64_t line;		/* of its address record; 0 for bytes before any */
	uint32_t address;	/* of its first byte, or where it stood if it placed none */
	uint64_t length;	/* bytes placed */
	uint32_t data_sum;	/* of its bytes, as a check record sees it */
	uint64_t checks_passed;
	uint64_t checks_failed;
} flr_block;

/* A whole file. */
typedef struct flr_summary {
	size_t size;		/* sizeof (flr_summary) */
	uint64_t errors;
	uint64_t notes;
	uint64_t image_length;	/* of the image flrload writes: one past the highest byte */
	uint64_t end_mark_line;	/* 0: no end mark */
	uint64_t comment_lines;
	uint64_t records;
} flr_summary;

#define FLR_SUMMARY_INIT FLR_INIT_(flr_summary)

/*
 * What a reader calls. Any handler may be NULL. A nonzero return stops the
 * reading: the call that was reading returns FLR_STOPPED, and no handler
 * is called again. The pointers passed are valid during the call only. A
 * handler must not call back into the reader that called it.
 */
typedef struct flr_handlers {
	size_t size;	/* sizeof (flr_handlers) */
	void *user;	/* passed to every handler */
	/* n (>= 1) bytes placed from address on, in the order the file places
	   them; a later byte at an address wins, as in flrload's image. A run
	   never goes past address 0xFFFFFFFF: the next one starts at 0. All the
	   bytes of a block come before the block's handler call, and before
	   flr_reader_feed returns, every byte that the bytes fed so far have
	   placed has been handed over: a flasher may program and acknowledge
	   record by record. Within one feed, bytes that run on are gathered
	   into one call. */
	int (*bytes)(void *user, uint32_t address, const unsigned char *bytes, size_t n);
	int (*diagnostic)(void *user, const flr_diagnostic *diagnostic);
	int (*block)(void *user, const flr_block *block);
	/* Since 1.1, from flr_read_image_fd alone: the start address the input
	   gives (an ELF entry point, an S7, S8 or S9 record, an Intel HEX 03 or
	   05 record), the first if it gives several, after every byte; not
	   called when it gives none, or 0. A record file carries none. */
	int (*start)(void *user, uint32_t address);
} flr_handlers;

#define FLR_HANDLERS_INIT FLR_INIT_(flr_handlers)

typedef struct flr_reader flr_reader;

/*
 * A reader for one file, calling *handlers (copied). NULL when memory ran
 * out (errno ENOMEM) or handlers->size is refused: errno ENOTSUP when the
 * handlers are a newer header's with fields set that this library does
 * not know, EINVAL for a size no header gives (flr_read_memory with the
 * same handlers says which in words). The caller frees it with
 * flr_reader_free.
 */
FLR_API flr_reader *flr_reader_new(const flr_handlers *handlers);

/*
 * The file's next n bytes, in any pieces: the reports are the same as for
 * the whole at once. FLR_OK, FLR_STOPPED, or FLR_ERR_NOMEM; after the end
 * mark the bytes are only looked at for the note on what follows it.
 */
FLR_API flr_status flr_reader_feed(flr_reader *reader, const void *bytes, size_t n,
    flr_error *error);

/*
 * The end of the file: closes the last block, makes the notes and errors
 * that only the end can tell, and fills *summary (if not NULL), also when
 * a handler stopped the reading: its counts then stand where it stopped,
 * the errors and notes those handed to the handlers, the image's length
 * one past the highest byte handed over. Feeding is over after it;
 * FLR_ERR_STATE if called twice.
 */
FLR_API flr_status flr_reader_finish(flr_reader *reader, flr_summary *summary,
    flr_error *error);

/* Frees the reader and what it holds; NULL is allowed. Called from one of
   the reader's handlers, it is done when the feed or finish that called
   the handler returns. */
FLR_API void flr_reader_free(flr_reader *reader);

/* A whole file in memory: a reader fed once and finished. *summary is
   filled only when the call returns FLR_OK: a read that a handler stopped
   or that failed leaves it as it was. */
FLR_API flr_status flr_read_memory(const void *bytes, size_t n, const flr_handlers *handlers,
    flr_summary *summary, flr_error *error);

/*
 * A whole file from a descriptor, read to its end in large reads (or, after
 * the end mark, as far as the note on what follows it needs); name is used
 * in messages only. The descriptor is not closed. FLR_ERR_IO as
 * "read(NAME): reason". *summary as for flr_read_memory.
 */
FLR_API flr_status flr_read_fd(int fd, const char *name, const flr_handlers *handlers,
    flr_summary *summary, flr_error *error);

/* A whole file by its path: opened, read as flr_read_fd reads, closed.
   FLR_ERR_IO as "open(PATH): reason" too. */
FLR_API flr_status flr_read_path(const char *path, const flr_handlers *handlers,
    flr_summary *summary, flr_error *error);

/*
 * Since 1.1. The line flrcheck prints for a diagnostic, a block or a whole
 * file, file being the name the reports give it ("app.flr:2:13: error:
 * record checksum is ...", "app.flr:1: block 0x00001000..", "app.flr:
 * image of 4101 bytes, ..."), without a line end: written to buf, cut to
 * size - 1 bytes and ended by a NUL when size is nonzero (buf may be NULL
 * when it is 0). Returns the whole line's length, as snprintf does: size
 * or more when it was cut.
 */
FLR_API size_t flr_format_diagnostic(const char *file, const flr_diagnostic *diagnostic,
    char *buf, size_t size);
FLR_API size_t flr_format_block(const char *file, const flr_block *block, char *buf,
    size_t size);
FLR_API size_t flr_format_summary(const char *file, const flr_summary *summary, char *buf,
    size_t size);

/* ---- Images: what toolchains emit, and record files made from them ---- */

typedef enum flr_format {
	FLR_FORMAT_BINARY,	/* a flat binary, loaded at an address */
	FLR_FORMAT_IHEX,	/* Intel HEX */
	FLR_FORMAT_SREC,	/* Motorola S-records */
	FLR_FORMAT_ELF		/* ELF: allocated sections with contents, at their load addresses */
} flr_format;

/* Since 1.1: one range that a fill gives every address no input gives,
   low <= address < high. Its fields are fixed for good. */
typedef struct flr_fill {
	uint64_t low, high;
	int byte;		/* 0..255 */
} flr_fill;

/* How an image input is read; flr_image_options_init gives the defaults. */
/*
 * Since 1.1. Where a byte stands in its input: a text input's line and
 * the column of its two digits; an ELF section's name and the byte's
 * offset in it; a flat binary's offset. The pointers are valid during the
 * call that hands it over only.
 */
typedef struct flr_place {
	const char *file;
	uint64_t line, column;		/* 0 for ELF and binaries */
	const char *section;		/* NULL but for ELF */
	uint64_t offset;		/* into the section or the binary (0 for text) */
} flr_place;

typedef enum flr_conflict_kind {
	FLR_CONFLICT_BYTES,	/* a range of addresses given two values */
	FLR_CONFLICT_START	/* two start addresses: a note, which fails nothing */
} flr_conflict_kind;

/*
 * Since 1.1. What a packing of several pieces found given twice, handed
 * to options->conflict: each range of input addresses that the inputs give
 * two different values, coalesced, in address order, its places and
 * values those of its first byte; or two start addresses that differ, the
 * first place given and the later one, as the first pass over the inputs
 * meets it (a note: the packing goes on). A nonzero return stops the
 * telling; the packing fails for the bytes either way, its error then
 * saying how many ranges there are (without the handler it names the
 * first). message says the same in words, as flrpack says it, without the
 * tool's name.
 */
typedef struct flr_conflict {
	size_t size;			/* sizeof (flr_conflict) */
	flr_conflict_kind kind;
	uint64_t address, length;	/* BYTES: input addresses; START: the first start */
	uint64_t later_start;		/* START: the later one */
	unsigned first_value, later_value;	/* BYTES: at address */
	flr_place first, later;		/* where each was given */
	size_t index, count;		/* BYTES: the range's number from 0, of count */
	const char *message;
} flr_conflict;

typedef struct flr_image_options {
	size_t size;			/* sizeof (flr_image_options) */
	flr_format format;		/* FLR_FORMAT_BINARY */
	uint32_t address;		/* where a flat binary's first byte loads (0) */
	int64_t change;			/* added to every input address, a flat binary's too (0) */
	int cropped;			/* nonzero: only input addresses crop_low <= a < crop_high */
	uint64_t crop_low, crop_high;
	int overwrite;			/* a byte given again with another value wins (0: refused) */
	const char *const *only;	/* ELF: sections whose names match one of these */
	size_t only_count;		/*      fnmatch(3) patterns, if any is given, */
	const char *const *removed;	/*      and none of these */
	size_t removed_count;
	int spool_fd;			/* text read from a pipe is copied to this file, to be read
					   again (-1: since 1.1, to a work file of the library's
					   own in TMPDIR, or /tmp) */
	int skip_zeros;			/* nonzero: runs of 64 zero bytes or more, and a block's
					   leading zeros, are left out, for a loader that fills
					   gaps with zeros as flrload does; the record file then
					   no longer tells which bytes the input gave (0) */
	/* Since 1.1. */
	int no_end_record;		/* nonzero: an Intel HEX file may end without its
					   end-of-file record, if its last line is whole (a
					   file cut short looks the same, so by default
					   it is refused) (0) */
	/* Since 1.1: the release steps, after the crop and the change, in the
	   order flrpack(1) gives: the fills (the fills array, then gap_fill and
	   pad_to, then align), then each stored value in the order given.
	   Packing only. */
	int gap_fill;			/* 0..255: every address between the lowest and the
					   highest byte given that no input gives (-1: none) */
	uint64_t pad_to;		/* nonzero: the image runs on to pad_to - 1, with the
					   gap_fill byte, or 0 without one (0) */
	const flr_fill *fills;		/* fill_count ranges, which must not overlap with */
	size_t fill_count;		/*      different bytes */
	uint64_t align;			/* a power of two: each block's start rounded down and
					   its end up to a multiple of it (0: none) */
	int align_fill;			/* the byte align fills with (0xFF, erased flash) */
	const char *const *checksums;	/* checksum_count values, each as flrpack's */
	size_t checksum_count;		/*      --checksum=ALGORITHM:LOW,HIGH@DEST[:be|:le] */
	const char *symbols;		/* an ELF file whose symbols LOW, HIGH and DEST may
					   name (NULL: an ELF input's own) */
	/* Since 1.1: told of every conflict before a packing fails for them
	   (NULL: the error tells of the first alone); see flr_conflict. */
	int (*conflict)(void *user, const struct flr_conflict *conflict);
	void *conflict_user;
	/* Since 1.1: told of each run of bytes the packed image holds as the
	   packing finds it (NULL: not told), at load addresses: the name of
	   the input that gave it, or NULL for bytes a release step made. Runs
	   come in the order of the records or of the inputs, and a byte an
	   input gives again may be told again; the return is not looked at. */
	void (*placed)(void *user, uint64_t address, uint64_t length, const char *input);
	void *placed_user;
} flr_image_options;

/* The defaults, in a struct of size bytes: flr_image_options_init passes
   the size of the struct the program was compiled with. */
FLR_API void flr_image_options_init_size(flr_image_options *options, size_t size);
#define flr_image_options_init(options) \
	flr_image_options_init_size((options), sizeof *(options))

/* Where records go: n bytes, to be written whole; nonzero on failure, which
   the writing call then returns as FLR_ERR_OUTPUT. */
typedef int (*flr_write_fn)(void *user, const unsigned char *bytes, size_t n);

/*
 * The image in fd (named name in messages) packed into a record file,
 * written through write: every byte the input gives, zeros too, unless
 * options->skip_zeros says otherwise. Bytes beyond 0xFFFFFF, which no
 * address record reaches, run on from the bytes below them; where the input
 * gives them before those, the records go in address order. The input is
 * read as often as its checks need
 * (from where fd stands): nothing is written for an input that is refused.
 * FLR_ERR_INPUT with "NAME:LINE:COLUMN: why" (or "NAME: why"), FLR_ERR_IO
 * with "read(NAME): reason", FLR_ERR_NOMEM, FLR_ERR_OUTPUT. fd is not closed.
 */
FLR_API flr_status flr_pack_fd(int fd, const char *name, const flr_image_options *options,
    flr_write_fn write, void *user, flr_error *error);

/* One of several images packed into one record file. */
typedef struct flr_input {
	size_t size;		/* sizeof (flr_input), the same in each of an array */
	int fd;			/* read from where it stands, as often as the checks need;
				   a pipe is first copied whole to a work file (since 1.1);
				   not closed */
	const char *name;	/* in messages, and in the record file's opening comment */
	flr_format format;
	uint32_t address;	/* where a flat binary's first byte loads */
} flr_input;

#define FLR_INPUT_INIT FLR_INIT_(flr_input)

/*
 * Several images packed into one record file, written through write: the
 * blocks of each input in the order given, each input's as flr_pack_fd
 * would pack them. options (or NULL) applies to every input, but for its
 * format, address and spool_fd, which are not used. A byte given by two
 * inputs with different values is refused as within one, by the later
 * input's place with the earlier one's named, unless options->overwrite
 * lets the later win. Returns as flr_pack_fd; FLR_ERR_STATE for no input.
 */
FLR_API flr_status flr_pack_inputs(const flr_input *inputs, size_t count,
    const flr_image_options *options, flr_write_fn write, void *user, flr_error *error);

/*
 * The image in fd read with the same checks, its bytes handed to
 * handlers->bytes in the order the input gives them (its blocks, at their
 * load addresses once changed and cropped) instead of being packed; a
 * piece may start beyond the 0xFFFFFF an address record reaches. The
 * bytes are handed over as the input is read, once: an input refused may
 * have handed some of them before the refusal.
 */
FLR_API flr_status flr_read_image_fd(int fd, const char *name, const flr_image_options *options,
    const flr_handlers *handlers, flr_error *error);

typedef struct flr_writer flr_writer;

/*
 * A record file written through write: comment (or NULL) becomes its first
 * line, after ";image ". NULL when memory ran out; freed by flr_writer_free.
 */
FLR_API flr_writer *flr_writer_new(const char *comment, flr_write_fn write, void *user);

/* n bytes from address on, every one written, zeros too, so that a later
   byte at an address wins. A block starts at an address of at most
   0xFFFFFF, or runs on from the bytes before: FLR_ERR_INPUT otherwise. */
FLR_API flr_status flr_writer_bytes(flr_writer *writer, uint32_t address,
    const unsigned char *bytes, size_t n, flr_error *error);

/* The last check record and the end mark, all written out. */
FLR_API flr_status flr_writer_finish(flr_writer *writer, flr_error *error);

FLR_API void flr_writer_free(flr_writer *writer);

typedef struct flr_hex_writer flr_hex_writer;

/*
 * Intel HEX (FLR_FORMAT_IHEX) or S-records (FLR_FORMAT_SREC) written through
 * write, in pieces of up to 256 KiB (the last at the finish), 16 bytes a
 * record: extended linear address records where the addresses need them;
 * S1, S2 or S3 as highest (the highest address that will be given) needs,
 * after an S0 header carrying header (or none, if NULL), and the S5 or S6
 * count and the S9, S8 or S7 at the end. NULL for another format or when
 * memory ran out; freed by flr_hex_writer_free.
 */
FLR_API flr_hex_writer *flr_hex_writer_new(flr_format format, const char *header,
    uint32_t highest, flr_write_fn write, void *user);

/* n bytes from address on, in any order of blocks (a later byte at an
   address is a record of its own, which readers take last). FLR_ERR_STATE
   past highest or after the finish; FLR_ERR_OUTPUT. */
FLR_API flr_status flr_hex_writer_bytes(flr_hex_writer *writer, uint32_t address,
    const unsigned char *bytes, size_t n, flr_error *error);

/* The last record and the end of the file, all written out. */
FLR_API flr_status flr_hex_writer_finish(flr_hex_writer *writer, flr_error *error);

/*
 * Since 1.1. The start address the file gives, where a loader jumps once
 * it is loaded: an Intel HEX start record before the end-of-file record
 * (type 03, CS:IP, for an address up to 0xFFFFF, else type 05), or the
 * address of the S9, S8 or S7 record, as wide as the data records' and
 * wider where the address needs it. Without it an Intel HEX file has no
 * start record and the S-records' end record gives 0. Called before the
 * finish (FLR_ERR_STATE after it); a later call gives another address.
 */
FLR_API flr_status flr_hex_writer_start(flr_hex_writer *writer, uint32_t address,
    flr_error *error);

FLR_API void flr_hex_writer_free(flr_hex_writer *writer);

/* Since 1.1: a run of an image's bytes, for flr_check_value. */
typedef struct flr_run {
	uint32_t address;
	const unsigned char *bytes;
	size_t n;
} flr_run;

/* Since 1.1: what flr_check_value found. */
typedef struct flr_value {
	size_t size;			/* sizeof (flr_value) */
	uint64_t low, high, dest;	/* the range low..high-1, and DEST */
	unsigned length;		/* of the value, in bytes */
	unsigned char value[32];	/* computed, as DEST would hold it */
	unsigned char stored[32];	/* what DEST holds */
	int matched;			/* nonzero when the two are the same */
} flr_value;

#define FLR_VALUE_INIT FLR_INIT_(flr_value)

/*
 * Since 1.1. The value that check ("ALGORITHM:LOW,HIGH@DEST[:be|:le]", as
 * flrcheck's --verify, numbers only) gives over the image of count runs
 * (a later byte at an address wins), compared with what DEST holds, into
 * result. FLR_ERR_STATE for a check that is none, or that names a symbol;
 * FLR_ERR_INPUT when the range or DEST holds a byte the runs do not give;
 * FLR_ERR_IO when the work file in TMPDIR fails. A value that differs is
 * FLR_OK with result->matched 0.
 */
FLR_API flr_status flr_check_value(const char *check, const flr_run *runs, size_t count,
    flr_value *result, flr_error *error);

/*
 * Since 1.1. The release steps of options (gap_fill, pad_to, fills, align,
 * align_fill, checksums with symbols) over the caller's count runs, in
 * flrpack's order, as flrpack applies them to the bytes its inputs give
 * (the fills from the lowest byte given to the highest); the other fields
 * of options are not used. The image that comes of it is handed to
 * handlers->bytes in address order, in runs of up to 64 KiB; a nonzero
 * return stops it (FLR_STOPPED). A later run wins over an earlier one at
 * the same address. FLR_ERR_INPUT when a step is refused ("the range of
 * crc-32/iso-hdlc holds an address no input gives", say), FLR_ERR_IO for
 * the work file in TMPDIR (or /tmp) the image is kept in, FLR_ERR_STATE
 * for options the packing would refuse.
 */
FLR_API flr_status flr_release_runs(const flr_run *runs, size_t count,
    const flr_image_options *options, const flr_handlers *handlers, flr_error *error);

typedef struct flr_symbols flr_symbols;

/*
 * Since 1.1. The functions and objects (with a size) and the sections of
 * the ELF file at path, at the addresses their sections load at (.data's
 * in flash, say), for naming where an address lies. NULL with error said
 * when the file cannot be read or is no ELF file, or this build reads no
 * ELF. The caller frees it with flr_symbols_free.
 */
FLR_API flr_symbols *flr_symbols_open(const char *path, flr_error *error);

/*
 * Since 1.1. The function or object that holds address (*symbol, with the
 * offset into it in *offset) and the section that holds it (*section),
 * each NULL where none does; a pointer not wanted may be NULL. The names
 * belong to symbols and last until flr_symbols_free.
 */
FLR_API void flr_symbols_find(const flr_symbols *symbols, uint64_t address, const char **symbol,
    uint64_t *offset, const char **section);

FLR_API void flr_symbols_free(flr_symbols *symbols);

/*
 * Compatibility: names from before 1.0, kept so that programs written
 * against them build unchanged. New code uses the names above; these
 * name no value of their own and none will be added here.
 */
#define FLR_ERROR FLR_DIAG_ERROR	/* reads like a status, which it is not */
#define FLR_NOTE FLR_DIAG_NOTE

#ifdef __cplusplus
}
#endif

#endif /* FLR_H */
