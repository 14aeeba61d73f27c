// The image pipeline: an image, as a flat binary, Intel HEX, S-records or
// ELF, into a record file that flrload loads back into the same image, or
// into the caller's handlers. Its order, the one flrpack(1) documents:
//
//   inputs      one reader unit per format (formats.h), each handing its
//               pieces to the sink (piece_sink.h), in input addresses
//   crop        the bytes at input addresses crop_low <= a < crop_high
//   change      every kept address moved by change, within 4 GiB
//   stage       what the pass at hand does with them (stage.h):
//                 scan      order, reach, bytes beyond 0xFFFFFF (a read:
//                           the bytes handed to the caller here)
//                 overlaps  where pieces go back below bytes given before:
//                           the addresses given twice, their values, and
//                           the place of a clash
//                 gather    where bytes beyond 0xFFFFFF come out of order:
//                           a window of load addresses at a time
//                 write     the records, --skip-zeros leaving zero runs to
//                           the loader's gaps, into the caller's writer
//
// pipeline.cpp runs the passes; image_sink.cpp takes the pieces through
// the crop and the change to the stage; image_pipeline.h holds the state. Nothing is written for an input
// that is refused, and memory stays flat for an input whose pieces come
// in address order. Everything lives in one image_pipeline, which the
// caller owns; nothing prints or exits, and a failure is kept in the sink
// with its status.
#pragma once

#include <cstddef>

#include "image_pipeline.h"

// pipeline.cpp. Sets up for one packing or reading, and frees every page.
void pipeline_setup(image_pipeline &p, const pipeline_settings &settings);
void pipeline_release(image_pipeline &p);
// A pass over the inputs begins with stage s.
void begin_pass(image_pipeline &p, const stage &s);
// Reads the inputs through every pass they need, the bytes of each in the
// order given, and packs them into one record file; false after keeping
// why in the sink. Several inputs must be files that can seek.
bool pack_inputs(image_pipeline &p, input_file *in, std::size_t count, bool cropped);
// The same, with the release steps of settings.release: the inputs read
// into the work image, the steps applied there, and the records written
// from it in address order (release_pass.cpp).
bool pack_released(image_pipeline &p, input_file *in, std::size_t count, bool cropped);
// Whether the stored values at places, the only steps, can instead be
// computed as the records go out, and the packing so (release_stream.cpp).
bool values_stream(const image_pipeline &p, const input_file *in, std::size_t count,
    const value_place *places);
bool pack_values_streamed(image_pipeline &p, input_file *in, const value_place *places);
// The same passes but for the writing: the inputs read, their bytes
// handed to the caller's handlers in the scan; nothing packed.
bool read_inputs(image_pipeline &p, input_file *in, std::size_t count, bool cropped);

// For the passes: one pass of stage s over every input; the opening
// comment of several inputs, each one's name and format; and the refusal
// of a block that starts at load address at, beyond 0xFFFFFF, at the
// place of the input that gives it. Each false after keeping why.
bool run_pass(image_pipeline &p, const stage &s, input_file *in, std::size_t count);
void comment_inputs(image_pipeline &p, const input_file *in, std::size_t count);
bool refuse_block_beyond(image_pipeline &p, input_file *in, std::size_t count, std::uint64_t at);
// The ranges the inputs give two values, each told to the settings'
// conflict handler and the first (or their count) kept as the failure;
// always false (conflicts.cpp).
bool report_conflicts(image_pipeline &p, input_file *in, std::size_t count);
// A start address a later input gives that differs from the first, told
// to the conflict handler once (conflicts.cpp).
void report_start_conflict(image_pipeline &p, const input_file *later, std::uint64_t start);
