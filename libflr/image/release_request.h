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
