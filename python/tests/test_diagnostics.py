"""Every diagnostic's words, code, line and column, and the lines for
blocks and the summary, held for a table of small record files against a
model written here from flr(5): the rules for where a byte stands and
what each fault says. Four readings must give exactly what the model
gives: the package's (whole, and fed in pieces of every size), flrcheck's
text and flrcheck --json."""
import json
import os
import subprocess

import pytest

import flr

FLRCHECK = os.environ.get("FLRCHECK")

ADDRESS = b"[A001000BD\n"       # an address record for 0x1000
# Five bytes at the address record's 0x1000: 01 02 03 0A FF, data sum 0x10F.
DATA = b"[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80B2\n"


def plural(n, word):
    return "%d %s" % (n, word if n == 1 else word + "s")


def error(code, line, column, message):
    return ("error", code, line, column, message)


def note(code, line, column, message):
    return ("note", code, line, column, message)


def not_hex(char, field, k, of):
    return "'%s' is not a hex digit (%s digit %d of %d)" % (char, field, k, of)


def swallowed(line, broken):
    return note("swallowed_line", line, 1, "this line is read as the rest of the broken record "
                "on line %d and is not loaded" % broken)


def skipped(line, column, what):
    return note("skipped_byte", line, column, "%s is skipped: between records the loader reads "
                "only ';', '[' and 'X'" % what)


def after_end(line, column, end_line):
    return note("after_end_mark", line, column, "this follows the end mark on line %d; the "
                "loader never reads it" % end_line)


CUT_SHORT = "the file ends before this record does: it is cut short"
NOT_RECORD_FILE = "no record and no end mark: this is not a record file"


def digit_cases():
    """A byte that is no hex digit at each digit of each field: its column
    is that of the digit, and the message counts the digit from 1."""
    for k in range(1, 7):
        digits = "001000"[:k - 1] + "G" + "001000"[k:]
        yield ("address digit %d" % k, b"[A" + digits.encode() + b"BD\nX\n",
               [error("bad_address", 1, 2 + k, not_hex("G", "address", k, 6))], (1, 0, 1, 0, 2))
    for k, record in ((1, b"[A001000ZD\nX\n"), (2, b"[A001000BZ\nX\n")):
        yield ("record checksum digit %d" % k, record,
               [error("bad_checksum_digit", 1, 8 + k, not_hex("Z", "record checksum", k, 2))],
               (1, 0, 1, 0, 2))
    for k in range(1, 9):
        digits = "0000010F"[:k - 1] + "G" + "0000010F"[k:]
        yield ("check record digit %d" % k, ADDRESS + b"[C" + digits.encode() + b"\nX\n",
               [error("bad_check_digit", 2, 2 + k, not_hex("G", "check record", k, 8))],
               (1, 0, 2, 0, 3))


def owed_cases():
    """A data record of 4 bytes broken after j data characters: every 4
    characters give 3 bytes, so it owes 4 until the first group is whole,
    then 1."""
    for j in range(6):
        owed = 4 if j < 4 else 1
        record = b"[D\x84" + b"\x80" * j + b"Q\nX\n"
        yield ("data broken after %d characters" % j, ADDRESS + record,
               [error("bad_data", 2, 4 + j, "'Q' is not a data character (0x80..0xBF); the "
                      "record still owes %s" % plural(owed, "byte"))],
               (1, 0, 2, 0, 3))


# (name, file, diagnostics in order, (errors, notes, records, comment
# lines, end mark line)).
HAND_CASES = [
    ("the worked example", ADDRESS + DATA + b"[C0000010F\nX\n", [], (0, 0, 3, 0, 4)),
    ("a record type that is none", b"[Q\nX\n",
     [error("bad_type", 1, 2, "'Q' is not a record type (A, C or D)")], (1, 0, 1, 0, 2)),
    ("a line end for a record type: the next line is the record's rest", b"[\nX\n",
     [error("bad_type", 1, 2, "a line end (LF) is not a record type (A, C or D)"),
      swallowed(2, 1)], (1, 1, 1, 0, 0)),
    ("a line end within an address, CR", b"[A00\rX\r;c\r",
     [error("bad_address", 1, 5, "a line end (CR) is not a hex digit (address digit 3 of 6)"),
      swallowed(2, 1)], (1, 1, 1, 1, 0)),
    ("a length past 48 bytes", ADDRESS + b"[D\xB1\nX\n",
     [error("bad_length", 2, 3, "0xB1 is not a length character (0x80..0xB0, 0 to 48 bytes)")],
     (1, 0, 2, 0, 3)),
    ("more after the record checksum", b"[A001000BDQ\nX\n",
     [error("too_long", 1, 11, "'Q' follows the record checksum, where the line must end")],
     (1, 0, 1, 0, 2)),
    ("a record checksum that is not the record's", b"[A001000BC\nX\n",
     [error("record_checksum", 1, 10, "record checksum is 0xBC, the record sums to 0xBD")],
     (1, 0, 1, 0, 2)),
    ("a check record that fails, in a block", ADDRESS + DATA + b"[C0000010E\nX\n",
     [error("check_mismatch", 3, 10, "check record expects 0x0000010E, the data since the "
            "address record on line 1 sums to 0x0000010F")], (1, 0, 3, 0, 4)),
    ("a check record alone opens a block", b"[C00000001\nX\n",
     [error("check_mismatch", 1, 10, "check record expects 0x00000001, the data since the "
            "start of the file sums to 0x00000000")], (1, 0, 1, 0, 2)),
    ("cut short within a data record", ADDRESS + b"[D\x85\x81\x88",
     [note("cut_short", 2, 1, CUT_SHORT)], (0, 1, 2, 0, 0)),
    ("cut short within an address record, after a comment", b";c\n  [A001000B",
     [note("cut_short", 2, 3, CUT_SHORT)], (0, 1, 1, 1, 0)),
    ("a last data record that lacks only its line end", ADDRESS + DATA[:-1], [],
     (0, 0, 2, 0, 0)),
    ("a last check record that lacks only its line end", ADDRESS + b"[C00000000", [],
     (0, 0, 2, 0, 0)),
    ("bytes after the end mark, past blank lines", b"X\n  \n\t;x\n",
     [after_end(3, 2, 1)], (0, 1, 0, 0, 1)),
    ("bytes after the end mark on its own line", b"X ;\r\n", [after_end(1, 3, 1)],
     (0, 1, 0, 0, 1)),
    ("CR alone ends lines after the end mark too", b"X\r\r ;", [after_end(3, 2, 1)],
     (0, 1, 0, 0, 1)),
    ("only blank space after the end mark", b"X\r\n\r\n \t\r\n", [], (0, 0, 0, 0, 1)),
    ("a stray byte noted once a line", ADDRESS + b"#$\n\t%\nX\n",
     [skipped(2, 1, "'#'"), skipped(3, 2, "'%'")], (0, 2, 1, 0, 4)),
    ("a space and a NUL", ADDRESS + b"\x00 \nX\n", [skipped(2, 1, "0x00")], (0, 1, 1, 0, 3)),
    ("empty", b"", [error("not_record_file", 1, 1, NOT_RECORD_FILE)], (1, 0, 0, 0, 0)),
]

CASES = list(digit_cases()) + list(owed_cases()) + HAND_CASES


def reading(diagnostics):
    return [(d.kind, d.code, d.line, d.column, d.message) for d in diagnostics]


def summary_of(s):
    return (s.errors, s.notes, s.records, s.comment_lines, s.end_mark_line)


@pytest.mark.parametrize("name, content, want, counts", CASES, ids=[c[0] for c in CASES])
def test_the_package_reads_as_the_model_whole_and_in_pieces(name, content, want, counts):
    result = flr.read(content)
    assert reading(result.diagnostics) == want
    assert summary_of(result.summary) == counts
    for size in range(1, len(content) + 1):
        got = []
        with flr.Reader(on_diagnostic=got.append) as reader:
            for at in range(0, len(content), size):
                reader.feed(content[at:at + size])
            s = reader.finish()
        assert (reading(got), summary_of(s)) == (want, counts), "pieces of %d" % size


def text_summary(name, counts, image_length):
    errors, notes, records, comments, end_line = counts
    end = "end mark on line %d" % end_line if end_line else "no end mark"
    return "%s: image of %s, %s; %s, %s, %s, %s\n" % (
        name, plural(image_length, "byte"), end, plural(comments, "comment line"),
        plural(records, "record"), plural(errors, "error"), plural(notes, "note"))


@pytest.mark.skipif(FLRCHECK is None, reason="FLRCHECK names the tool")
@pytest.mark.parametrize("name, content, want, counts", CASES, ids=[c[0] for c in CASES])
def test_flrcheck_says_what_the_model_says_in_text_and_json(tmp_path, name, content, want, counts):
    path = tmp_path / "in.flr"
    path.write_bytes(content)
    errors = counts[0]
    status = 1 if errors else 0
    image_length = flr.read(content).summary.image_length

    text = subprocess.run([FLRCHECK, "in.flr"], cwd=tmp_path, capture_output=True)
    assert text.returncode == status
    lines = text.stdout.decode("utf-8", "replace").splitlines(keepends=True)
    said = [line for line in lines if ": error: " in line or ": note: " in line]
    assert said == ["in.flr:%d:%d: %s: %s\n" % (line, column, kind, message)
                    for kind, _, line, column, message in want]
    assert lines[-1] == text_summary("in.flr", counts, image_length)

    js = subprocess.run([FLRCHECK, "--json", "in.flr"], cwd=tmp_path, capture_output=True)
    assert js.returncode == status
    objects = [json.loads(line) for line in js.stdout.splitlines()]
    assert [(o["type"], o["code"], o["line"], o["column"], o["message"]) for o in objects
            if o["type"] in ("error", "note")] == want
    last = objects[-1]
    assert last["type"] == "summary"
    assert (last["errors"], last["notes"], last["records"], last["comment_lines"],
            last["end_mark"]) == counts[:4] + (counts[4] or None,)


BLOCK_CASES = [
    # (name, file, blocks as (line or None, address, length, data sum,
    # checks passed, checks failed), flrcheck's block lines: a block's
    # range with both ends, or the address of one with no bytes)
    ("the worked example", ADDRESS + DATA + b"[C0000010F\nX\n", [(1, 0x1000, 5, 0x10F, 1, 0)],
     ["in.flr:1: block 0x00001000..0x00001004: 5 bytes, data sum 0x0000010F, check records: "
      "1 matched, 0 failed\n"]),
    ("a block opened by a check record alone", b"[C00000000\nX\n",
     [(None, 0, 0, 0, 1, 0)],
     ["in.flr: block before any address record at 0x00000000: no bytes, data sum 0x00000000, "
      "check records: 1 matched, 0 failed\n"]),
    ("one byte, and none", ADDRESS + b"[D\x81\x80\x80\x80\x8020\n[A002000BE\nX\n",
     [(1, 0x1000, 1, 0, 0, 0), (3, 0x2000, 0, 0, 0, 0)],
     ["in.flr:1: block 0x00001000..0x00001000: 1 byte, data sum 0x00000000, check records: "
      "0 matched, 0 failed\n",
      "in.flr:3: block at 0x00002000: no bytes, data sum 0x00000000, check records: 0 matched, "
      "0 failed\n"]),
]


@pytest.mark.parametrize("name, content, blocks, text", BLOCK_CASES, ids=[c[0] for c in BLOCK_CASES])
def test_blocks_as_the_model_gives_them(tmp_path, name, content, blocks, text):
    got = [(b.line or None, b.address, b.length, b.data_sum, b.checks_passed, b.checks_failed)
           for b in flr.read(content).blocks]
    assert got == blocks
    if FLRCHECK is None:
        return
    (tmp_path / "in.flr").write_bytes(content)
    out = subprocess.run([FLRCHECK, "in.flr"], cwd=tmp_path, capture_output=True).stdout.decode()
    assert [line for line in out.splitlines(keepends=True) if "block" in line] == text
    js = subprocess.run([FLRCHECK, "--json", "in.flr"], cwd=tmp_path, capture_output=True).stdout
    assert [(o["line"], o["address"], o["length"], o["data_sum"], o["checks_passed"],
             o["checks_failed"]) for o in map(json.loads, js.splitlines())
            if o["type"] == "block"] == blocks
