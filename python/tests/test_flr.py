"""The flr package on the real library: the shipped examples, a file fed in
pieces, callbacks that stop or raise, and images packed from and written
as Intel HEX, judged by Debian's intelhex and by objcopy."""
import errno
import io
import os
import random
import shutil
import subprocess
import threading
import zlib
from pathlib import Path

import intelhex
import pytest

import flr
from elf_files import two_section_elf

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

# The worked example: five bytes at 0x1000, their check record, the end.
WORKED = (b"[A001000BD\n[D\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80B2\n[C0000010F\nX\n")


def test_the_shipped_example_as_flrload_loads_it():
    result = flr.read(EXAMPLES / "example.flr")
    assert result.blocks == [flr.Block(line=2, address=0x1000, length=5, data_sum=0x10F,
                                       checks_passed=1, checks_failed=0)]
    assert result.diagnostics == []
    assert result.summary == flr.Summary(errors=0, notes=0, image_length=4101, end_mark_line=6,
                                         comment_lines=2, records=3)
    assert result.image.runs == [(0x1000, b"\x01\x02\x03\x0a\xff")]
    assert result.image.to_bytes(0) == bytes(4096) + b"\x01\x02\x03\x0a\xff"
    assert result.image.to_bytes() == b"\x01\x02\x03\x0a\xff"


def test_a_broken_file_gives_each_fault_its_place_and_code():
    result = flr.read(str(EXAMPLES / "app.flr"))
    assert [(d.line, d.column, d.kind, d.code) for d in result.diagnostics] == [
        (2, 13, "error", "record_checksum"), (3, 10, "error", "check_mismatch")]
    assert result.diagnostics[0].message == "record checksum is 0xB3, the record sums to 0xB2"
    assert result.summary.errors == 2


@pytest.mark.parametrize("text, codes", [
    (b"", [("error", "not_record_file")]),
    (b"[A001000BD\n[D\x85\x81", [("note", "cut_short")]),
    (WORKED + b"junk\n", [("note", "after_end_mark")]),
    (b"[Q\nX\n", [("error", "bad_type")]),
])
def test_codes_and_kinds(text, codes):
    assert [(d.kind, d.code) for d in flr.read(text).diagnostics] == codes


def test_the_image_keeps_the_later_byte_and_joins_runs():
    image = flr.Image()
    image.place(10, b"abcd")
    image.place(14, b"ef")          # runs on
    image.place(4, b"XY")           # apart
    image.place(12, b"ZZZZZZ")      # over the end of the first, past it
    assert image.runs == [(4, b"XY"), (10, b"abZZZZZZ")]
    image.place(6, b"----")         # touches both sides: one run
    assert image.runs == [(4, b"XY----abZZZZZZ")]
    assert len(image) == 14
    assert image.to_bytes(2, fill=0xEE) == b"\xee\xeeXY----abZZZZZZ"


def random_records(seed):
    """An image of random runs from a fixed seed, some over others."""
    rng = random.Random(seed)
    image = flr.Image()
    for _ in range(rng.randrange(1, 6)):
        address = rng.randrange(0, 0x20000)
        image.place(address, bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300))))
    return image


def test_a_file_fed_in_pieces_reports_as_the_whole(tmp_path):
    for seed in range(20):
        image = random_records(seed)
        hex_file = tmp_path / ("%d.hex" % seed)
        hex_file.write_bytes(flr.write_hex(image))
        packed = flr.pack(hex_file, format="ihex")
        whole = flr.read(packed)
        assert whole.image == image
        rng = random.Random(seed)
        blocks, diagnostics, pieces = [], [], flr.Image()
        with flr.Reader(pieces.place, diagnostics.append, blocks.append) as reader:
            at = 0
            while at < len(packed):
                n = rng.randrange(1, 100)
                reader.feed(packed[at:at + n])
                at += n
            summary = reader.finish()
        assert (blocks, diagnostics, summary, pieces) == (whole.blocks, whole.diagnostics,
                                                          whole.summary, whole.image)


def test_bytes_arrive_before_feed_returns():
    got = []
    with flr.Reader(on_bytes=lambda address, data: got.append((address, data))) as reader:
        first, rest = WORKED.split(b"\n", 1)
        reader.feed(first + b"\n")
        assert got == []
        data_line, rest = rest.split(b"\n", 1)
        reader.feed(data_line + b"\n")
        assert got == [(0x1000, b"\x01\x02\x03\x0a\xff")]
        reader.feed(rest)
        reader.finish()


@pytest.mark.parametrize("result, stops", [
    (True, True), (1, False), (5, False), (0, False), (None, False), ("yes", False),
    (False, False)])
def test_only_a_callback_that_returns_true_itself_stops_the_reading(result, stops):
    for callback in ("on_bytes", "on_diagnostic", "on_block"):
        calls = []

        def record(*args):
            calls.append(args)
            return result

        # Two bytes runs, two notes (the stray '#'s), two blocks.
        text = b"#\n" + WORKED[:-2] + b"#\n[A002000BE\n[D\x81\x81\x80\x80\x8021\n"
        reader = flr.Reader(**{callback: record})
        reader.feed(text)
        reader.finish()
        assert reader.stopped == stops, callback
        assert len(calls) == (1 if stops else 2), callback


def test_a_write_as_the_bytes_callback_gets_every_run():
    out = io.BytesIO()
    reader = flr.Reader(on_bytes=lambda address, data: out.write(data))
    reader.feed(WORKED[:-2] + b"[A002000BE\n[D\x81\x81\x80\x80\x8021\nX\n")
    reader.finish()
    assert out.getvalue() == b"\x01\x02\x03\x0a\xff\x01"
    assert not reader.stopped


def test_an_exception_in_a_callback_comes_out_of_feed_with_its_own_traceback():
    class Refused(Exception):
        pass

    def on_block(block):
        raise Refused(block.address)

    reader = flr.Reader(on_block=on_block)
    with pytest.raises(Refused) as raised:
        reader.feed(WORKED[:-len(b"X\n")] + b"[A002000BE\n")
    assert raised.value.args == (0x1000,)
    assert raised.traceback[-1].name == "on_block"
    # The reading ended there: later calls say so rather than pass.
    for later in (lambda: reader.feed(b"X"), reader.finish):
        with pytest.raises(flr.Error) as again:
            later()
        assert "a callback raised Refused(4096) earlier" in again.value.message
        assert again.value.status == -3
    reader.close()
    with pytest.raises(ValueError):
        reader.feed(b"X")


@pytest.mark.parametrize("call", ["feed", "finish", "close"])
def test_a_callback_cannot_feed_finish_or_close_its_own_reader(call):
    holder = []

    def on_diagnostic(d):
        reader = holder[0]
        getattr(reader, call)(*([b"X"] if call == "feed" else []))

    reader = flr.Reader(on_diagnostic=on_diagnostic)
    holder.append(reader)
    with pytest.raises(flr.Error) as raised:
        reader.feed(b"#\n" + WORKED)
    assert raised.value.message == "%s() called from one of this Reader's own callbacks" % call
    assert raised.value.status == -3
    reader.close()


def test_one_reader_in_two_threads_is_refused_and_two_readers_run_apart():
    inside, tried = threading.Event(), threading.Event()
    refused = []

    def on_bytes(address, data):
        inside.set()
        assert tried.wait(10)

    reader = flr.Reader(on_bytes=on_bytes)

    def second():
        assert inside.wait(10)
        try:
            reader.feed(WORKED)
        except flr.Error as e:
            refused.append(e.message)
        tried.set()

    thread = threading.Thread(target=second)
    thread.start()
    reader.feed(WORKED)
    thread.join()
    assert refused == ["feed() called while another thread uses this Reader: give each thread "
                       "a Reader of its own"]
    assert reader.finish().records == 3

    # Readers of their own, each in a thread, each get the whole file.
    results = [None] * 4

    def alone(i):
        results[i] = flr.read(WORKED * 50)

    threads = [threading.Thread(target=alone, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == results[0] for r in results) and results[0].summary.records == 3


def test_paths_content_and_file_objects_by_one_rule(tmp_path):
    path = tmp_path / "a.flr"
    path.write_bytes(WORKED)
    as_path = flr.read(path)
    for source in (str(path), path, WORKED, bytearray(WORKED), memoryview(WORKED),
                   open(path, "rb"), io.BytesIO(WORKED)):
        assert flr.read(source) == as_path, type(source)
    with pytest.raises(ValueError, match="embedded null byte"):
        flr.read(str(path) + "\0junk")
    with pytest.raises(ValueError, match="embedded null byte"):
        flr.pack(str(path) + "\0junk")
    for wrong in (42, None):
        for call in (flr.read, flr.pack):
            with pytest.raises(TypeError, match="^a source is a path .* not %s$" %
                               type(wrong).__name__):
                call(wrong)
    with pytest.raises(TypeError, match="open it in binary mode"):
        flr.read(io.StringIO("[A001000BD\n"))

    hex_text = b":0300100001020AE0\n:00000001FF\n"
    hex_path = tmp_path / "a.hex"
    hex_path.write_bytes(hex_text)
    from_path = flr.pack(hex_path, format="ihex")
    assert from_path.startswith(b";image %s, Intel HEX" % bytes(hex_path))
    for source, name in ((hex_text, b"(bytes)"), (memoryview(hex_text), b"(bytes)"),
                         (open(hex_path, "rb"), bytes(hex_path)),
                         (io.BytesIO(hex_text), b"(file)")):
        packed = flr.pack(source, format="ihex")
        assert packed == from_path.replace(bytes(hex_path), name), type(source)
    # A list of inputs mixes them, with formats and addresses.
    both = flr.pack([(hex_text, "ihex"), (io.BytesIO(b"\xaa"), "binary", 0x20)])
    assert flr.read(both).image.runs == [(0x10, b"\x01\x02\x0a"), (0x20, b"\xaa")]
    with pytest.raises(flr.Error, match=r"^\(bytes\):1:1: error: a record starts with ':'"):
        flr.pack(b"0100", format="ihex")


def test_failures_raise_the_library_message_status_and_errno(tmp_path):
    with pytest.raises(flr.Error) as raised:
        flr.read(tmp_path / "missing.flr")
    assert raised.value.message == "open(%s): No such file or directory" % (tmp_path /
                                                                             "missing.flr")
    assert (raised.value.status, raised.value.errno) == (-1, errno.ENOENT)

    bad = tmp_path / "bad.hex"
    bad.write_bytes(b"0100000001FE\n")
    with pytest.raises(flr.Error) as raised:
        flr.pack(bad, format="ihex")
    assert str(raised.value) == "%s:1:1: error: a record starts with ':', not 0x30" % bad
    assert raised.value.message == "%s:1:1: a record starts with ':', not 0x30" % bad
    assert (raised.value.path, raised.value.line, raised.value.column) == (str(bad), 1, 1)
    assert (raised.value.status, raised.value.errno) == (-4, 0)
    with pytest.raises(ValueError):
        flr.pack(bad, format="hex")


def intelhex_image(ih):
    image = flr.Image()
    for address, value in sorted(ih.todict().items()):
        if isinstance(address, int):
            image.place(address, bytes([value]))
    return image


def test_intel_hex_packed_loads_as_intelhex_reads_it(tmp_path):
    for seed in range(10):
        rng = random.Random(100 + seed)
        ih = intelhex.IntelHex()
        for _ in range(rng.randrange(1, 8)):
            base = rng.randrange(0, 0x30000)
            for i in range(rng.randrange(1, 200)):
                ih[base + i] = rng.randrange(256)
        path = tmp_path / ("peer%d.hex" % seed)
        ih.write_hex_file(str(path))
        loaded = flr.read(flr.pack(path, format="ihex"))
        assert loaded.diagnostics == []
        assert loaded.image == intelhex_image(intelhex.IntelHex(str(path)))


def test_written_hex_reads_back_in_the_peers(tmp_path):
    image = random_records(7)
    ih = intelhex.IntelHex(io.StringIO(flr.write_hex(image, "ihex").decode()))
    assert intelhex_image(ih) == image
    objcopy = shutil.which("objcopy")
    if objcopy is None:
        pytest.skip("no objcopy")
    (tmp_path / "image.srec").write_bytes(flr.write_hex(image, "srec", header="t"))
    subprocess.run([objcopy, "-I", "srec", "-O", "binary", str(tmp_path / "image.srec"),
                    str(tmp_path / "image.bin")], check=True)
    assert (tmp_path / "image.bin").read_bytes() == image.to_bytes()


def test_several_inputs_with_the_options(tmp_path):
    hex_file = tmp_path / "a.hex"
    hex_file.write_bytes(b":0300100001020AE0\n:00000001FF\n")
    binary = tmp_path / "b.bin"
    binary.write_bytes(b"\xaa\xbb")
    image = flr.read(flr.pack([hex_file, (binary, "binary", 0x20)], format="ihex")).image
    assert image.runs == [(0x10, b"\x01\x02\x0a"), (0x20, b"\xaa\xbb")]
    moved = flr.read(flr.pack([hex_file, (binary, "binary", 0x20)], format="ihex",
                              change=0x100, crop=(0x11, 0x21))).image
    assert moved.runs == [(0x111, b"\x02\x0a"), (0x120, b"\xaa")]
    over = tmp_path / "c.bin"
    over.write_bytes(b"\x55")
    with pytest.raises(flr.Error):
        flr.pack([hex_file, (over, "binary", 0x11)], format="ihex")
    kept = flr.read(flr.pack([hex_file, (over, "binary", 0x11)], format="ihex",
                             overwrite=True)).image
    assert kept.runs == [(0x10, b"\x01\x55\x0a")]


def test_intel_hex_without_its_end_record_only_when_asked():
    text = b":0100000011EE\n:0100010022DC\n"
    with pytest.raises(flr.Error, match=r"--no-end-record takes a file without one"):
        flr.pack(text, format="ihex")
    assert flr.read(flr.pack(text, format="ihex", no_end_record=True)).image.runs == [
        (0, b"\x11\x22")]
    with pytest.raises(flr.Error, match=r"^\(bytes\):2:1: error: the last line has no line end"):
        flr.pack(text[:-1], format="ihex", no_end_record=True)


def test_written_hex_ends_with_the_start_address_given(tmp_path):
    image = flr.Image([(0x1000, b"ABC")])
    assert flr.write_hex(image, "ihex").endswith(b":0310000041424327\n:00000001FF\n")
    assert flr.write_hex(image, "srec").endswith(b"S9030000FC\n")
    objdump = shutil.which("objdump")
    for start in (0x1234, 0x12345, 0x12345678):
        for form in ("ihex", "srec"):
            path = tmp_path / ("a." + form)
            path.write_bytes(flr.write_hex(image, form, start=start))
            if objdump is not None:
                out = subprocess.run([objdump, "-f", str(path)], check=True,
                                     capture_output=True, text=True).stdout
                assert "start address 0x%08x" % start in out, (form, start)


def test_packing_leaves_no_descriptor_open(tmp_path):
    hex_path = tmp_path / "a.hex"
    hex_path.write_bytes(b":0300100001020AE0\n:00000001FF\n")
    bad = tmp_path / "bad.hex"
    bad.write_bytes(b":0300100001020AE1\n:00000001FF\n")
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(20):
        flr.pack([hex_path, (hex_path.read_bytes(), "ihex")], format="ihex", overwrite=True)
        with pytest.raises(flr.Error):
            flr.pack([hex_path, bad], format="ihex")
    assert len(os.listdir("/proc/self/fd")) == before


def test_a_reader_dropped_without_close_frees_its_memory():
    import resource

    def readers(n):
        for _ in range(n):
            reader = flr.Reader(on_bytes=lambda a, d: None)
            reader.feed(WORKED)
            del reader

    readers(200)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    readers(5000)
    # A reader is some 70 KiB, and what a feed touches of it stays
    # resident: 5,000 left unfreed would add tens of MiB.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 8 * 1024


def test_an_image_holds_what_a_plain_array_holds_whatever_the_order_of_placing():
    rng = random.Random(3417)
    for trial in range(200):
        image, model = flr.Image(), {}
        for _ in range(rng.randrange(1, 12)):
            address = rng.randrange(0, 64)
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 9)))
            image.place(address, data)
            for k, byte in enumerate(data):
                model[address + k] = byte
        runs = image.runs
        # Runs in order, apart (a run that touched the next would be one).
        for (a, d), (b, _) in zip(runs, runs[1:]):
            assert a + len(d) < b, (trial, runs)
        assert {a + k: byte for a, d in runs for k, byte in enumerate(d)} == model, trial
        assert len(image) == len(model)


def test_write_hex_takes_the_address_width_the_highest_byte_needs(tmp_path):
    # (address of the last byte, the S-record data type, its end record)
    for last, kind, end in ((0xFFFF, b"S1", b"S9"), (0x10000, b"S2", b"S8"),
                            (0xFFFFFF, b"S2", b"S8"), (0x1000000, b"S3", b"S7"),
                            (0xFFFFFFFF, b"S3", b"S7")):
        runs = [(0x10, b"\x11"), (last - 1, b"\x22\x33")]
        srec = flr.write_hex(runs, "srec")
        lines = srec.splitlines()
        data = [line for line in lines if line[:2] not in (b"S0", b"S5", b"S6", b"S7", b"S8",
                                                             b"S9")]
        assert {line[:2] for line in data} == {kind}, hex(last)
        assert lines[-1][:2] == end, hex(last)
        # The count record, where there is one, counts the data records.
        counts = [int(line[4:-2], 16) for line in lines if line[:2] in (b"S5", b"S6")]
        assert counts in ([], [len(data)]), hex(last)
        # Both read back in the peers as the bytes given: Intel HEX in
        # python3-intelhex, S-records through objcopy into Intel HEX.
        (tmp_path / "out.hex").write_bytes(flr.write_hex(runs, "ihex"))
        (tmp_path / "out.srec").write_bytes(srec)
        subprocess.run(["objcopy", "-I", "srec", "-O", "ihex", "out.srec", "srec.hex"],
                       cwd=tmp_path, check=True)
        for name in ("out.hex", "srec.hex"):
            peer = intelhex.IntelHex()
            peer.loadhex(str(tmp_path / name))
            assert peer.todict() == {0x10: 0x11, last - 1: 0x22, last: 0x33}, (name, hex(last))
    # A byte past 4 GiB is refused, not wrapped round to 0.
    with pytest.raises(flr.Error):
        flr.write_hex([(0xFFFFFFFF, b"\x01\x02")], "ihex")


def test_pack_takes_only_and_remove_by_section(tmp_path):
    elf = two_section_elf(tmp_path, b"AB", b"CD", 0x100, 0x200)
    runs = lambda **kw: flr.read(flr.pack(elf, format="elf", **kw)).image.runs
    assert runs() == [(0x100, b"AB"), (0x200, b"CD")]
    assert runs(only=[".two"]) == [(0x200, b"CD")]
    assert runs(remove=[".two"]) == [(0x100, b"AB")]
    assert runs(only=[".one", ".two"], remove=[".one"]) == [(0x200, b"CD")]


def test_a_closed_reader_closes_again_and_takes_nothing():
    reader = flr.Reader()
    reader.close()
    reader.close()
    with pytest.raises(ValueError):
        reader.feed(WORKED)
    with pytest.raises(ValueError):
        reader.finish()


def test_a_format_that_is_none_is_named_among_those_there_are():
    with pytest.raises(ValueError) as refused:
        flr.pack(b"AB", format="hex")
    assert str(refused.value) == "format must be one of binary, ihex, srec, elf, not 'hex'"


def test_content_spooled_for_packing_is_closed_when_pack_returns():
    import gc
    import warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        flr.pack([(b"AB", "binary", 0x10), (b"CD", "binary", 0x20)])
        gc.collect()
    assert [w for w in caught if issubclass(w.category, ResourceWarning)] == []


def test_release_steps_through_pack_and_verify(tmp_path):
    # Two blocks, a gap between: filled, padded, aligned, and a CRC-32
    # stored after them, its value from Python's zlib.
    hex_file = tmp_path / "a.hex"
    hex_file.write_bytes(b":0300100001020AE0\n:0200180055AAE7\n:00000001FF\n")
    image = flr.read(flr.pack(hex_file, format="ihex", gap_fill=0xEE, pad_to=0x20)).image
    body = b"\x01\x02\x0a" + b"\xee" * 5 + b"\x55\xaa" + b"\xee" * 6
    assert image.runs == [(0x10, body)]
    crc = zlib.crc32(body).to_bytes(4, "little")
    packed = flr.pack(hex_file, format="ihex", gap_fill=0xEE, pad_to=0x20,
                      checksums=["crc-32/iso-hdlc:0x10,0x20@0x20"])
    assert flr.read(packed).image.runs == [(0x10, body + crc)]
    assert flr.verify(packed, "crc-32/iso-hdlc:0x10,0x20@0x20") == flr.Verified(
        True, crc, crc, 0x10, 0x20, 0x20)
    wrong = flr.verify([(0x10, body), (0x20, b"\0\0\0\0")], "crc-32/iso-hdlc:0x10,0x20@0x20")
    assert not wrong.matched and wrong.value == crc and wrong.stored == b"\0\0\0\0"
    aligned = flr.read(flr.pack(hex_file, format="ihex", align=(8, 0x00),
                                fill=[(0x77, 0x30, 0x32)])).image
    assert aligned.runs == [(0x10, b"\x01\x02\x0a\0\0\0\0\0\x55\xaa\0\0\0\0\0\0"),
                            (0x30, b"\x77\x77\0\0\0\0\0\0")]
    with pytest.raises(flr.Error, match=r"holds no byte: no input gives it"):
        flr.pack(hex_file, format="ihex", checksums="crc-32:0x10,0x1A@0x20")
    with pytest.raises(flr.Error, match=r"\"crc-33\" is no CRC of the catalogue"):
        flr.pack(hex_file, format="ihex", checksums=["crc-33:0x10,0x13@0x20"])
    with pytest.raises(flr.Error, match=r"holds no byte"):
        flr.verify([(0, b"12")], "sum8:0,4@4")
