// What flrpack says of itself: its usage and help, and the ends of a run
// on a bad command line.
#include <cstdlib>
#include <string>

#include "flrpack.h"
#include "formats.h"
#include "messages.h"

// The usage and the help, their lists of formats from the formats table.
const std::string &
usage_text()
{
	// Made when it is first shown, not at every start.
	static const std::string text = std::string() +
	    "Usage: flrpack [-I " + format_names(false, 0, "|", "|") +
	    "] [--change-addresses=N] [--crop=LOW,HIGH]\n"
	    "               [-j SECTION] [-R SECTION] [--overwrite] [--gap-fill=BYTE]\n"
	    "               [--pad-to=ADDRESS] [--fill=BYTE:LOW,HIGH] [--align=N[:BYTE]]\n"
	    "               [--checksum=ALGORITHM:LOW,HIGH@DEST[:be|:le]] [--symbols=ELF]\n"
	    "               [--map] [--json] [-o OUTPUT] INPUT [ADDRESS]\n"
	    "       flrpack [OPTION...] [-I FORMAT] INPUT[@ADDRESS] [-I FORMAT] INPUT[@ADDRESS]...\n";
	// The reference is to the function's own static, so it and its c_str() stay good after the
	// return, as usage_error needs, and later calls build nothing.
	return text;
}

// The long help, kept like the usage in a static built on the first call. The empty std::string at
// the head makes each + a string append, whatever type the format's name has. DEFAULT_FORMAT is
// named by itself and format_names is passed 1 where usage_text passes 0, so a change to how that
// argument counts touches both texts. Nothing wraps the list of formats: a longer table makes a
// longer line, while the other lines are broken by hand at a fixed column.
const std::string &
help_text()
{
	// Made when it is first shown, not at every start.
	static const std::string text = std::string() +
	    "Writes the firmware records that load INPUT, at ADDRESS for a flat binary,\n"
	    "to standard output or OUTPUT.\n"
	    "\n"
	    "  -I, --input-target=FORMAT  " + DEFAULT_FORMAT.name + " (the default), " +
	    format_names(false, 1) + "\n"
	    "      --change-addresses=N   add N to every address: signed, hex with 0x or\n"
	    "                             decimal\n"
	    "      --crop=LOW,HIGH        pack only the bytes at LOW <= address < HIGH,\n"
	    "                             input addresses before any change\n"
	    "  -j, --only-section=SECTION  ELF: pack only sections matching SECTION\n"
	    "  -R, --remove-section=SECTION  ELF: leave out sections matching SECTION\n"
	    "      --overwrite            a byte given again wins over the earlier one;\n"
	    "                             without it, two different values are an error\n"
	    "      --skip-zeros           leave runs of 64 zero bytes or more to the gaps,\n"
	    "                             for a loader that fills gaps with zeros, as\n"
	    "                             flrload does; the file no longer tells which\n"
	    "                             bytes the input gave\n"
	    "      --no-end-record        take an Intel HEX file that ends without its\n"
	    "                             end-of-file record, if its last line is whole\n"
	    "      --gap-fill=BYTE        every address between the lowest and the highest\n"
	    "                             byte that no input gives becomes BYTE\n"
	    "      --pad-to=ADDRESS       the image runs on to ADDRESS-1, with the\n"
	    "                             --gap-fill byte (else 0)\n"
	    "      --fill=BYTE:LOW,HIGH   every address in LOW..HIGH-1 that no input gives\n"
	    "                             becomes BYTE (repeatable)\n"
	    "      --align=N[:BYTE]       each block rounded out to a multiple of N, a power\n"
	    "                             of two, with BYTE (0xFF)\n"
	    "      --checksum=ALGORITHM:LOW,HIGH@DEST[:be|:le]  the value of ALGORITHM (a CRC\n"
	    "                             by its catalogue name or crc:width=...,poly=...,\n"
	    "                             sum8, sum16, sum32, their -neg forms, fletcher16,\n"
	    "                             fletcher32, adler32, stm32-crc, sha256, length32)\n"
	    "                             over LOW..HIGH-1 (or LOW+LENGTH), stored at DEST,\n"
	    "                             little-endian unless :be (repeatable, in order)\n"
	    "      --symbols=ELF          LOW, HIGH and DEST may name ELF's symbols (an ELF\n"
	    "                             input's own, without it)\n"
	    "  -o, --output=OUTPUT        write the records to OUTPUT, not standard output\n"
	    "      --map                  on standard error once packed, a map of the\n"
	    "                             blocks and the input that gave each\n"
	    "      --json                 tell each byte conflict and start address given\n"
	    "                             twice as a JSON line (on standard output with -o,\n"
	    "                             else on standard error)\n"
	    "  -h, --help                 show this help and exit\n"
	    "  -V, --version              show the version and exit\n"
	    "\n"
	    "INPUT - is standard input. ADDRESS is hexadecimal, with or without 0x (default\n"
	    "0), and must lie within 0 to FFFFFF once changed. Several INPUTs are merged\n"
	    "into one record file, each -I applying to the INPUTs after it, a flat binary\n"
	    "at its @ADDRESS; a byte that two of them give differently is an error unless\n"
	    "--overwrite lets the later win: every such range is named, then counted.\n"
	    "\n"
	    "The release steps come after the crop and the change, in one order: the fills\n"
	    "(--fill, then --gap-fill and --pad-to, then --align), then each --checksum as\n"
	    "given, then --skip-zeros, which keeps every byte a fill made or a value is\n"
	    "computed over. Their numbers are hex with 0x or decimal; an address or a size\n"
	    "may end in K, M or G.\n"
	    "\n"
	    "Exit status: 0 when the records were written,\n1 otherwise.\n";
	// Some numbers in the text are copies typed by hand and must change with the code: the 64 zero
	// bytes with MIN_SKIPPED_ZEROS in the packer, FFFFFF with the highest address an address
	// record can give. The crop's wording follows take(), which tests input addresses before the
	// change and leaves HIGH itself out: --crop=0x100,0x200 packs 0x100 to 0x1FF.
	return text;
}

// For a command line wrong as a whole: why goes out with the usage text, and the status is 1, the
// one the help promises for every failure.
void
usage_error(const char *why)
{
	usage_exit(TOOL, usage_text().c_str(), 1, why);
}

// For one argument whose value cannot be taken: what names it, text is the value as given, and
// expected says what would do. The usage is not passed along here, unlike in usage_error.
void
bad_argument(const char *what, const char *text, const char *expected)
{
	say_bad_value(TOOL, what, text, expected);
	// std::exit does not unwind, so the callers' local objects are not destroyed, and unlike
	// fail_call nothing here discards an output already begun. Call this while the arguments are
	// still being read, before pack_input opens the output.
	std::exit(1);
}
