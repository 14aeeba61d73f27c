// Every diagnostic the reader gives, in one table: its code, its kind, the
// name scripts know it by (flr_code_name, and through it flrcheck's JSON
// report and the Python package), and its words, a printf format over
// the values the reader gives with it.
#pragma once

#include "flr.h"

struct diagnostic_row {
	flr_code code;
	flr_kind kind;
	const char *name;
	const char *wording;
	// A second form of the words, where the values call for one: null
	// for most codes.
	const char *other_wording;
};

// The row of a code the reader gives.
const diagnostic_row *diagnostic_row_of(flr_code code);
