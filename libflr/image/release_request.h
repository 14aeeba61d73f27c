// The release steps a caller's flr_image_options ask for, as the pipeline
// takes them (release_steps.h), with the room their words take; owned by
// the call that packs.
#pragma once

#include "flr.h"
#include "release_steps.h"

struct release_request {
	release_steps steps;
	fill_range *fills = nullptr;
	stored_value *values = nullptr;
};

// The steps of o into r; false with why (a refused option, or no memory:
// nomem then set).
bool take_release(const flr_image_options &o, release_request &r, char (&why)[320], bool &nomem);
void free_release(release_request &r);

// The caller's options (or the defaults, for null) as this library's;
// false when their size is refused (said in the error), or the error's
// own size is (and nothing can be said).
bool take_options(const flr_image_options *o, flr_image_options &to, flr_error *error);
// The same, and the caller's handlers (or none, for null) into taken.
bool take_options_and_handlers(const flr_image_options *o, flr_image_options &to,
    const flr_handlers *handlers, flr_handlers &taken, flr_error *error);
// The release steps of o into r; FLR_OK, or the status of their refusal
// (a reading takes none), said in the error, r then freed.
flr_status take_release_steps(const flr_image_options &o, bool reading, release_request &r,
    flr_error *error);
