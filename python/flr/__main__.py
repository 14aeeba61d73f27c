"""python3 -m flr [-q] FILE...: each record file checked and reported as
flrcheck reports it, in the library's words, with flrcheck's statuses: 0
when every file loads without a record error, 1 when one has one, 2 on
trouble (a file that cannot be read, a misused command line)."""
from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, BinaryIO, List, Optional

import sys

USAGE = "Usage: python3 -m flr [-q] FILE...\n"
HELP = USAGE + """Checks firmware record files as flrload reads them and reports every fault
as FILE:LINE:COLUMN: error: MESSAGE, with a summary of each file, as flrcheck
does: for a machine with the flr package but not the tools. FILE - is the
standard input.

  -q, --quiet   print nothing; the exit status alone tells
      --help    this text
      --version the package's and the library's versions

Exit status: 0 when every file loads without a record error, 1 when a record
error was found, 2 on trouble.
"""


def _usage(why: str) -> int:
    sys.stderr.write("flr: %s\n%sTry 'python3 -m flr --help' for more.\n" % (why, USAGE))
    return 2


def _check(name: str, quiet: bool, out: BinaryIO) -> Optional[bool]:
    """One file's report written to out: None on trouble, else whether it
    has no record error."""
    from ._native import ffi, lib, new
    from ._records import _summary, report_line

    file = ffi.new("char[]", name.encode("utf-8", "surrogateescape"))

    def put(call: Any, struct: Any) -> int:
        out.write(report_line(call, file, struct) + b"\n")
        return 0

    handlers = new("flr_handlers")
    # The callbacks are kept by their names for as long as the reading runs.
    if not quiet:
        handlers.diagnostic = on_diagnostic = ffi.callback(
            "int(void *, const flr_diagnostic *)",
            lambda user, d: put(lib.flr_format_diagnostic, d))
        handlers.block = on_block = ffi.callback(
            "int(void *, const flr_block *)", lambda user, b: put(lib.flr_format_block, b))
    summary = new("flr_summary")
    error = new("flr_error")
    if name == "(standard input)":
        status = lib.flr_read_fd(sys.stdin.fileno(), file, handlers, summary, error)
    else:
        status = lib.flr_read_path(file, handlers, summary, error)
    if status != lib.FLR_OK:
        out.flush()
        message = ffi.string(error.message).decode("utf-8", "replace")
        if status == lib.FLR_ERR_NOMEM:
            message = "%s: %s" % (name, message)
        sys.stderr.write("flr: %s\n" % message)
        return None
    if not quiet:
        put(lib.flr_format_summary, summary)
    del handlers
    return _summary(summary).errors == 0


def main(argv: Optional[List[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    files: List[str] = []
    quiet = options_end = False
    for arg in argv:
        if options_end or arg == "-" or not arg.startswith("-"):
            files.append(arg)
        elif arg == "--":
            options_end = True
        elif arg in ("-q", "--quiet"):
            quiet = True
        elif arg == "--help":
            sys.stdout.write(HELP)
            return 0
        elif arg == "--version":
            import flr
            sys.stdout.write("flr %s (libflr %s)\n" % (flr.__version__, flr.version()))
            return 0
        else:
            return _usage("unknown option '%s'" % arg)
    if not files:
        return _usage("no FILE given")
    out = sys.stdout.buffer
    trouble = errors = False
    for name in files:
        clean = _check("(standard input)" if name == "-" else name, quiet, out)
        trouble = trouble or clean is None
        errors = errors or clean is False
    out.flush()
    return 2 if trouble else 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
