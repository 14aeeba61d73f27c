// The record file writer: pieces of an image into blocks of records
// (address, data, check), through one fixed output buffer, to the
// caller's writer, with the opening comment and the end mark.
#pragma once

#include <cstddef>
#include <cstdint>

struct image_pipeline;
struct input_file;

// The opening comment, after ";image ": written before the first record,
// in a pass that writes records. One written in parts is begun, given its
// texts and ended; a comment begun already makes the readers' own
// comments nothing.
void write_comment(image_pipeline &p, const char *text);
void comment_begin(image_pipeline &p);
void comment_text(image_pipeline &p, const char *text);
// ", start 0x..." when in is the input that gave the first start address.
void comment_start(image_pipeline &p, const input_file *in);
void comment_end(image_pipeline &p);
// An input's own comment, with the start address it gave (comment_start).
void write_input_comment(image_pipeline &p, const char *text, const input_file *in);
// Whether bytes at address run on from the last ones written.
bool runs_on(const image_pipeline &p, std::uint64_t address);
// Bytes of the piece at hand that are written whatever skip_zeros says,
// zeros too: a fill's, or those a stored value is computed over.
void write_kept(image_pipeline &p, const unsigned char *bytes, std::size_t n);
// The image's last byte, the last check record and the end mark, all
// written out; false if the output failed.
bool write_finish(image_pipeline &p);
