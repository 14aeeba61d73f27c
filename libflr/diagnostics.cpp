/*
 * Keeps the wording of the diagnostics in one constant table and searches it by code, once for a
 * whole row and once for the name alone. Both searches end in null when no row has the code. The
 * table holds formats only, so whoever prints a row must pass values that fit its conversions in
 * number, order and type.
 */
#include "diagnostics.h"

#include <cinttypes>
#include <cstring>
#include <type_traits>

namespace {

// Two forms of one row can take different arguments: check_mismatch's first needs a sum, a 64-bit
// line and a sum, its other form just the two sums, so the form decides what is passed. In
// bad_data the last %s is the plural ending: 3 with "s" reads "3 bytes", 1 with an empty string "1
// byte".
constexpr diagnostic_row rows[] = {
	{FLR_CODE_CHECK_MISMATCH, FLR_DIAG_ERROR, "check_mismatch",
	    "check record expects 0x%08" PRIX32 ", the data since the address record on line "
	    "%" PRIu64 " sums to 0x%08" PRIX32,
	    "check record expects 0x%08" PRIX32 ", the data since the start of the file sums to "
	    "0x%08" PRIX32},
	{FLR_CODE_RECORD_CHECKSUM, FLR_DIAG_ERROR, "record_checksum",
	    "record checksum is 0x%02" PRIX32 ", the record sums to 0x%02" PRIX32, nullptr},
	{FLR_CODE_BAD_TYPE, FLR_DIAG_ERROR, "bad_type", "%s is not a record type (A, C or D)",
	    nullptr},
	{FLR_CODE_BAD_LENGTH, FLR_DIAG_ERROR, "bad_length",
	    "%s is not a length character (0x80..0xB0, 0 to 48 bytes)", nullptr},
	{FLR_CODE_BAD_DATA, FLR_DIAG_ERROR, "bad_data",
	    "%s is not a data character (0x80..0xBF); the record still owes %u byte%s", nullptr},
	{FLR_CODE_BAD_ADDRESS, FLR_DIAG_ERROR, "bad_address",
	    "%s is not a hex digit (address digit %u of 6)", nullptr},
	{FLR_CODE_BAD_CHECKSUM_DIGIT, FLR_DIAG_ERROR, "bad_checksum_digit",
	    "%s is not a hex digit (record checksum digit %u of 2)", nullptr},
	{FLR_CODE_BAD_CHECK_DIGIT, FLR_DIAG_ERROR, "bad_check_digit",
	    "%s is not a hex digit (check record digit %u of 8)", nullptr},
	{FLR_CODE_TOO_LONG, FLR_DIAG_ERROR, "too_long",
	    "%s follows the record checksum, where the line must end", nullptr},
	{FLR_CODE_NOT_RECORD_FILE, FLR_DIAG_ERROR, "not_record_file",
	    "no record and no end mark: this is not a record file", nullptr},
	{FLR_CODE_ONLY_SKIPPED, FLR_DIAG_ERROR, "only_skipped",
	    "no record, only bytes the loader skips before the end mark: this is not a record file",
	    nullptr},
	{FLR_CODE_CUT_SHORT, FLR_DIAG_NOTE, "cut_short",
	    "the file ends before this record does: it is cut short", nullptr},
	{FLR_CODE_EARLY_DATA, FLR_DIAG_NOTE, "early_data",
	    "data before any address record loads from address 0x00000000", nullptr},
	{FLR_CODE_OVERLAP, FLR_DIAG_NOTE, "overlap",
	    "the block at 0x%08" PRIX32 " overlaps bytes placed earlier; the later bytes win",
	    nullptr},
	{FLR_CODE_SWALLOWED_LINE, FLR_DIAG_NOTE, "swallowed_line",
	    "this line is read as the rest of the broken record on line %" PRIu64
	    " and is not loaded", nullptr},
	{FLR_CODE_SKIPPED_BYTE, FLR_DIAG_NOTE, "skipped_byte",
	    "%s is skipped: between records the loader reads only ';', '[' and 'X'", nullptr},
	{FLR_CODE_AFTER_END_MARK, FLR_DIAG_NOTE, "after_end_mark",
	    "this follows the end mark on line %" PRIu64 "; the loader never reads it", nullptr},
};

} // namespace

const diagnostic_row *
diagnostic_row_of(flr_code code)
{
	// The first match is returned, so a second row with the same code would never be found. The
	// pointer is into static storage and stays valid.
	for (const diagnostic_row &row : rows)
		if (row.code == code)
			return &row;
	return nullptr;
}

const char *
flr_code_name(flr_code code)
{
	// A C caller may pass any int as an flr_code, which is no flr_code to
	// C++: it is read as the int it is, and named only if a row has it.
	std::underlying_type_t<flr_code> value;
	// Copying the bytes avoids reading code as an enum value it may not hold. With 101 the loop
	// below finds "cut_short"; with 12 it finds no row and the result is null.
	std::memcpy(&value, &code, sizeof value);
	for (const diagnostic_row &row : rows)
		if (row.code == value)
			return row.name;
	return nullptr;
}
