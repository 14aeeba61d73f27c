"""flr.read_image, flr.write and flr.Image against the peers: Debian's
python3-intelhex (reading, writing, segments, tobinarray), objcopy and
srec_cat, flrpack itself for the record files, and a plain dict of
addresses as the model of an image, on random images with fixed seeds."""
import errno
import os
import random
import shutil
import subprocess

import intelhex
import pytest

import flr
from elf_files import two_section_elf

FLRPACK = os.environ.get("FLRPACK", os.path.join(os.path.dirname(
    os.environ.get("FLRCHECK", "flrcheck")), "flrpack"))
needs_flrpack = pytest.mark.skipif(shutil.which(FLRPACK) is None, reason="no flrpack beside "
                                   "FLRCHECK")


def random_model(rng, limit=0x40000, runs=6):
    """A dict of address -> byte: runs of random bytes at random places,
    some over others."""
    model = {}
    for _ in range(rng.randrange(1, runs + 1)):
        address = rng.randrange(0, limit)
        for i in range(rng.randrange(1, 400)):
            model[address + i] = rng.randrange(256)
    return model


def runs_of(model):
    """A model's bytes as (address, bytes) runs, coalesced, in order."""
    runs = []
    for address in sorted(model):
        if runs and runs[-1][0] + len(runs[-1][1]) == address:
            runs[-1][1].append(model[address])
        else:
            runs.append((address, bytearray([model[address]])))
    return [(a, bytes(d)) for a, d in runs]


def intelhex_of(model):
    ih = intelhex.IntelHex()
    for address, value in model.items():
        ih[address] = value
    return ih


def hex_text(ih):
    out = __import__("io").StringIO()
    ih.write_hex_file(out)
    return out.getvalue().encode()


# ---- Every format in

@pytest.mark.parametrize("seed", range(6))
def test_read_image_takes_what_the_peers_write(tmp_path, seed):
    rng = random.Random(seed)
    model = random_model(rng)
    runs = runs_of(model)
    # Intel HEX by python3-intelhex, as content and as a path.
    text = hex_text(intelhex_of(model))
    assert flr.read_image(text).runs == runs
    (tmp_path / "a.hex").write_bytes(text)
    assert flr.read_image(tmp_path / "a.hex").runs == runs
    # S-records by srec_cat, from flat binaries at their addresses.
    command = ["srec_cat"]
    for i, (address, data) in enumerate(runs):
        (tmp_path / ("%d.bin" % i)).write_bytes(data)
        command += ["%d.bin" % i, "-binary", "-offset", str(address)]
    subprocess.run(command + ["-o", "a.srec", "-motorola"], cwd=tmp_path, check=True)
    assert flr.read_image(str(tmp_path / "a.srec")).runs == runs
    # A flat binary at an address, which only format="binary" takes.
    first = runs[0]
    assert flr.read_image(first[1], "binary", address=first[0]).runs == [first]


def test_read_image_of_an_elf_file_as_objcopy_reads_it(tmp_path):
    two_section_elf(tmp_path, b"AB" * 100, b"CD", 0x100, 0x300)
    subprocess.run(["objcopy", "-O", "ihex", "two.elf", "two.hex"], cwd=tmp_path, check=True)
    peer = intelhex.IntelHex(str(tmp_path / "two.hex"))
    image = flr.read_image(tmp_path / "two.elf")
    assert [(s, e) for s, e in peer.segments()] == [
        (a, a + len(d)) for a, d in image.segments()]
    assert image.to_bytes(fill=peer.padding) == peer.tobinstr()
    assert flr.read_image(tmp_path / "two.elf", only=".two").runs == [(0x300, b"CD")]
    assert flr.read_image(tmp_path / "two.elf", remove=[".two"], change=0x10).runs == [
        (0x110, b"AB" * 100)]


@pytest.mark.parametrize("content, found", [
    (b"\x7fELF", "refused"),                      # ELF's magic, but no ELF file
    (b":020100000102FA\n:00000001FF\n", [(0x100, b"\x01\x02")]),
    (b"\r\n\n:020100000102FA\n:00000001FF\n", [(0x100, b"\x01\x02")]),
    (b"S0030000FC\nS10501000102F6\nS9030000FC\n", [(0x100, b"\x01\x02")]),
    (b"[A001000BD\nX\n", "none"),                  # a record file needs format="flr"
    (b"\x01\x02\x03", "none"),                     # a binary needs format="binary"
    (b"", "none"),
    (b"Sx", "none"),
])
def test_the_format_is_told_by_the_content(tmp_path, content, found):
    # The name says the other thing: only the content counts.
    path = tmp_path / ("a.srec" if content.lstrip().startswith(b":") else "a.hex")
    path.write_bytes(content)
    for given in (content, path):
        if found == "none":
            with pytest.raises(flr.InputError, match="neither ELF, Intel HEX nor S-records"):
                flr.read_image(given)
        elif found == "refused":
            with pytest.raises(flr.InputError):
                flr.read_image(given)
        else:
            assert flr.read_image(given).runs == found


@pytest.mark.parametrize("memfd", ["missing", "refused"])
def test_content_is_read_through_a_temporary_file_without_memory_files(monkeypatch, memfd):
    # Where the system has no memory files, or refuses one, content goes
    # to a temporary file instead, and is read the same.
    if memfd == "missing":
        monkeypatch.delattr(os, "memfd_create", raising=False)
    else:
        def refuse(*args):
            raise OSError(errno.ENOSYS, "not here")
        monkeypatch.setattr(os, "memfd_create", refuse)
    before = len(os.listdir("/proc/self/fd"))
    text = b":020100000102FA\n:00000001FF\n"
    assert flr.read_image(text).runs == [(0x100, b"\x01\x02")]
    assert flr.read(flr.pack(text, format="ihex")).image.runs == [(0x100, b"\x01\x02")]
    assert len(os.listdir("/proc/self/fd")) == before


def test_a_record_file_is_read_with_format_flr_and_refused_at_its_first_error():
    examples = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    image = flr.read_image(os.path.join(examples, "example.flr"), "flr")
    assert image.runs == [(0x1000, b"\x01\x02\x03\x0a\xff")]
    broken = os.path.join(examples, "app.flr")
    with pytest.raises(flr.InputError) as refused:
        flr.read_image(broken, "flr")
    e = refused.value
    assert (e.path, e.line, e.column, e.code) == (broken, 2, 13, "record_checksum")
    assert str(e) == "%s:2:13: error: record checksum is 0xB3, the record sums to 0xB2" % broken


def test_the_start_address_an_input_gives():
    text = b":020100000102FA\n:0400000500000123D3\n:00000001FF\n"
    image = flr.read_image(text)
    assert image.start == 0x123
    # Written back as the writer words a start below 1 MiB: CS:IP, type 03.
    assert image.to_ihex().splitlines()[-2] == b":0400000300000123D5"
    assert flr.read_image(b":020100000102FA\n:00000001FF\n").start is None


# ---- Errors and their places

def test_errors_carry_their_place_and_their_kind(tmp_path):
    bad = tmp_path / "bad.hex"
    bad.write_bytes(b":020100000102FA\n:0201020003040A\n")
    with pytest.raises(flr.InputError) as refused:
        flr.read_image(bad)
    e = refused.value
    assert (e.path, e.line, e.column, e.status) == (str(bad), 2, 14, -4)
    assert e.message == "%s:2:14: %s" % (bad, e.reason)
    assert str(e) == "%s:2:14: error: %s" % (bad, e.reason)
    # The same from content, named as messages name it.
    with pytest.raises(flr.InputError) as refused:
        flr.read_image(bad.read_bytes())
    assert (refused.value.path, refused.value.line) == ("(bytes)", 2)

    missing = tmp_path / "missing.hex"
    for call in (lambda: flr.read_image(missing), lambda: flr.read(missing),
                 lambda: flr.pack(missing, format="ihex")):
        with pytest.raises(flr.IOError) as failed:
            call()
        e = failed.value
        assert isinstance(e, OSError) and isinstance(e, flr.Error)
        assert (e.errno, e.code, e.path, e.filename, e.status) == (
            errno.ENOENT, "ENOENT", str(missing), str(missing), -1)
        assert e.line is None
    # An ELF error names the file alone.
    with pytest.raises(flr.InputError) as refused:
        flr.read_image(b"\x7fELF\x01\x01\x01" + bytes(9))
    assert (refused.value.path, refused.value.line) == ("(bytes)", None)
    # A call that does not fit.
    with pytest.raises(flr.StateError) as unfit:
        flr.pack((b"\x01", 0), checksums=["crc-32/iso-hdlc:0,1@1:middle"])
    assert unfit.value.status == -3
    with pytest.raises(flr.StateError):
        flr.write_hex([(0xFFFFFFFF, b"\x01\x02")])


def test_each_kind_of_error_is_caught_by_its_class_alone():
    classes = {-4: flr.InputError, -1: flr.IOError, -5: flr.IOError, -3: flr.StateError,
               -2: flr.Error}
    from flr._errors import failure
    for status, cls in classes.items():
        e = failure(status, "x.hex:3:7: why", 0, ["x.hex"])
        assert type(e) is cls
        assert (e.path, e.line, e.column, e.reason) == ("x.hex", 3, 7, "why")
    # A name that merely begins the message is no place.
    e = failure(-4, "x.hexagon: why", 0, ["x.hex"])
    assert (e.path, e.line, str(e)) == (None, None, "x.hexagon: why")
    e = failure(-1, "read(x.hex): Is a directory", errno.EISDIR, ["x.hex"])
    assert (e.path, e.code, str(e)) == ("x.hex", "EISDIR", "read(x.hex): Is a directory")


# ---- Every format out

@needs_flrpack
@pytest.mark.parametrize("seed", range(5))
def test_write_is_what_flrpack_writes(tmp_path, seed):
    rng = random.Random(100 + seed)
    model = random_model(rng, limit=0xFF0000)
    (tmp_path / "in.hex").write_bytes(hex_text(intelhex_of(model)))
    subprocess.run([FLRPACK, "-I", "ihex", "in.hex", "-o", "packed.flr"], cwd=tmp_path,
                   check=True)
    image = flr.read_image(tmp_path / "in.hex")
    packed = (tmp_path / "packed.flr").read_bytes()
    assert flr.write(image, comment="in.hex, Intel HEX") == packed
    assert flr.write(image.runs, comment="in.hex, Intel HEX") == packed
    # With release steps, as flrpack takes them.
    low, high = min(model), max(model) + 1
    steps = ["--gap-fill=0xA5", "--pad-to=%d" % (high + 8),
             "--checksum=crc-16/xmodem:%d,%d@%d:be" % (low, high, high + 2)]
    subprocess.run([FLRPACK, "-I", "ihex"] + steps + ["in.hex", "-o", "steps.flr"],
                   cwd=tmp_path, check=True)
    got = flr.write(image, comment="in.hex, Intel HEX", gap_fill=0xA5, pad_to=high + 8,
                    checksums=["crc-16/xmodem:%d,%d@%d:be" % (low, high, high + 2)])
    assert got == (tmp_path / "steps.flr").read_bytes()
    # Written to a path, it reads back whole, and nothing else is left.
    assert flr.write(image, tmp_path / "out.flr") is None
    back = flr.read(tmp_path / "out.flr")
    assert back.diagnostics == [] and back.image == image
    assert sorted(os.listdir(tmp_path)) == ["in.hex", "out.flr", "packed.flr", "steps.flr"]


def test_write_refuses_a_block_no_address_record_reaches():
    with pytest.raises(flr.InputError):
        flr.write(flr.Image([(0x1000000, b"\x01")]))
    # Bytes past 0xFFFFFF that run on from below it are kept.
    image = flr.Image([(0xFFFFFE, b"\x01\x02\x03\x04")])
    assert flr.read(flr.write(image)).image == image


@pytest.mark.parametrize("seed", range(4))
def test_to_ihex_and_to_bytes_as_intelhex_sees_them(tmp_path, seed):
    rng = random.Random(200 + seed)
    model = random_model(rng, limit=0x30000)
    image = flr.Image(runs_of(model))
    peer = intelhex.IntelHex()
    peer.loadhex(__import__("io").StringIO(image.to_ihex().decode()))
    assert peer.todict() == model
    ours = intelhex_of(model)
    assert [(a, a + len(d)) for a, d in image.segments()] == ours.segments()
    assert (image.minimum_address, image.maximum_address, len(image)) == (
        ours.minaddr(), ours.maxaddr(), len(model))
    ours.padding = 0x5A
    low, high = min(model) - rng.randrange(3), max(model) + rng.randrange(3)
    assert image.to_bytes(low, 0x5A, end=high + 1) == ours.tobinarray(start=low,
                                                                      end=high).tobytes()
    assert image.to_bytes(fill=0x5A) == ours.tobinstr()
    # S-records, through objcopy back to a binary.
    (tmp_path / "a.srec").write_bytes(image.to_srec())
    subprocess.run(["objcopy", "-I", "srec", "-O", "binary", "--gap-fill=0x5A", "a.srec",
                    "a.bin"], cwd=tmp_path, check=True)
    assert (tmp_path / "a.bin").read_bytes() == image.to_bytes(fill=0x5A)


def test_to_file_in_every_form(tmp_path):
    image = flr.Image([(0x10, b"\x01\x02"), (0x20, b"\x03")])
    image.to_file(tmp_path / "a.flr", "flr", comment="c")
    assert (tmp_path / "a.flr").read_bytes() == flr.write(image, comment="c")
    image.to_file(tmp_path / "a.hex", "ihex")
    assert (tmp_path / "a.hex").read_bytes() == image.to_ihex()
    image.to_file(tmp_path / "a.srec", "srec", header="h", start=0x10)
    assert (tmp_path / "a.srec").read_bytes() == image.to_srec(header="h", start=0x10)
    image.to_file(tmp_path / "a.bin", "binary", start=0, fill=0xFF)
    assert (tmp_path / "a.bin").read_bytes() == b"\xff" * 16 + b"\x01\x02" + b"\xff" * 14 + \
        b"\x03"
    image.to_file(tmp_path / "b.bin", "binary", gap_fill=0xEE, pad_to=0x24)
    assert (tmp_path / "b.bin").read_bytes() == b"\x01\x02" + b"\xee" * 14 + b"\x03" + \
        b"\xee" * 3
    # A file there is replaced whole, keeping nothing of the old one.
    (tmp_path / "c.hex").write_bytes(b"x" * 10000)
    image.to_file(tmp_path / "c.hex", "ihex")
    assert (tmp_path / "c.hex").read_bytes() == image.to_ihex()
    assert sorted(os.listdir(tmp_path)) == ["a.bin", "a.flr", "a.hex", "a.srec", "b.bin",
                                            "c.hex"]
    with pytest.raises(ValueError):
        image.to_file(tmp_path / "d", "elf")
    with pytest.raises(flr.IOError) as failed:
        image.to_file(tmp_path / "no" / "such.hex", "ihex")
    assert failed.value.errno == errno.ENOENT


@pytest.mark.parametrize("steps", [
    dict(gap_fill=0xFF),
    dict(pad_to=0x40),
    dict(gap_fill=0x00, pad_to=0x40),
    dict(fill=[(0x11, 0, 8), (0x22, 0x18, 0x1C)]),
    dict(align=16),
    dict(align=(8, 0x00)),
    dict(gap_fill=0xFF, checksums=["crc-32/iso-hdlc:0x10,0x20@0x20", "sum8:0x10,0x24@0x24"]),
])
def test_the_release_steps_are_flrpacks(steps):
    runs = [(0x10, b"abc"), (0x1A, b"XY"), (0x1F, b"z")]
    packed = flr.read(flr.pack([(d, a) for a, d in runs], **steps)).image
    assert flr.Image(runs).released(**steps) == packed
    assert flr.Image(runs).to_ihex(**steps) == packed.to_ihex()


def test_the_release_steps_leave_no_descriptor_open():
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(20):
        flr.Image([(0, b"abc")]).released(gap_fill=0, pad_to=8)
        with pytest.raises(flr.InputError):
            flr.Image([(0, b"abc")]).released(checksums=["sum8:0,8@8"])
    assert len(os.listdir("/proc/self/fd")) == before


def test_release_steps_refused_as_flrpack_refuses_them():
    with pytest.raises(flr.InputError, match="crc-32"):
        flr.Image([(0, b"abc")]).released(checksums=["crc-32/iso-hdlc:0,8@8"])
    with pytest.raises(TypeError, match="colour"):
        flr.Image().released(colour=1)


# ---- An Image to work with, against a dict of addresses

def model_bytes(model, low, high):
    return bytes(model[a] for a in range(low, high))


@pytest.mark.parametrize("seed", range(8))
def test_an_image_behaves_as_a_dict_of_addresses(seed):
    rng = random.Random(300 + seed)
    model, image = {}, flr.Image()
    for _ in range(30):
        address = rng.randrange(0, 0x800)
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
        if rng.randrange(3) == 0:
            image[address] = data[0]
            data = data[:1]
        elif rng.randrange(2):
            image[address:address + len(data)] = data
        else:
            image[address] = data
        for i, b in enumerate(data):
            model[address + i] = b
    assert image.runs == runs_of(model)
    assert len(image) == len(model)
    for _ in range(200):
        a = rng.randrange(0, 0x900)
        if a in model:
            assert image[a] == model[a] and a in image
        else:
            assert a not in image
            with pytest.raises(KeyError, match="0x%08X" % a):
                image[a]
        low, high = sorted((rng.randrange(0, 0x900), rng.randrange(0, 0x900)))
        if all(x in model for x in range(low, high)):
            assert image[low:high] == model_bytes(model, low, high)
        else:
            first_gap = next(x for x in range(low, high) if x not in model)
            with pytest.raises(KeyError, match="no byte is placed at 0x%08X" % first_gap):
                image[low:high]
    gaps = list(image.gaps(0, 0x900))
    assert sum(n for _, n in gaps) == 0x900 - len([a for a in model if a < 0x900])
    assert all(a not in model for g, n in gaps for a in range(g, g + n))


def test_slices_and_assignments_at_the_edges():
    image = flr.Image([(0xFFFFFFFE, b"\x01\x02")])
    assert image[0xFFFFFFFF] == 2 and image[0xFFFFFFFE:] == b"\x01\x02"
    assert image[:] == b"\x01\x02" and image.maximum_address == 0xFFFFFFFF
    with pytest.raises(IndexError):
        image[0xFFFFFFFF] = b"\x03\x04"      # would run past 4 GiB
    with pytest.raises(IndexError):
        image[-1]
    with pytest.raises(ValueError):
        image[0:4:2]
    with pytest.raises(ValueError, match="takes 2 bytes"):
        image[0:2] = b"abc"
    with pytest.raises(ValueError):
        image[0] = 256
    assert flr.Image()[:] == b"" and flr.Image().minimum_address is None
    assert repr(flr.Image()) == "<flr.Image empty>"
    with pytest.raises(TypeError):
        iter(image)


@pytest.mark.parametrize("seed", range(6))
def test_crop_and_fill_as_the_model_does(seed):
    rng = random.Random(400 + seed)
    model = random_model(rng, limit=0x2000, runs=5)
    low, high = sorted((rng.randrange(0, 0x2400), rng.randrange(0, 0x2400)))
    image = flr.Image(runs_of(model))
    cropped = image.copy()
    cropped.crop(low, high)
    assert cropped.runs == runs_of({a: v for a, v in model.items() if low <= a < high})
    assert image.runs == runs_of(model)       # the copy changed alone
    filled = image.copy()
    filled.fill(0xC3, low, high)
    expected = dict(model)
    for a in range(low, high):
        expected.setdefault(a, 0xC3)
    assert filled.runs == runs_of(expected)


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("overlap", ["error", "identical", "later", "earlier"])
def test_merge_as_the_model_does(seed, overlap):
    rng = random.Random(500 + seed)
    mine = random_model(rng, limit=0x1000, runs=3)
    theirs = random_model(rng, limit=0x1000, runs=3)
    # Some of theirs agree with mine where both place a byte.
    for a in list(theirs):
        if a in mine and rng.randrange(2):
            theirs[a] = mine[a]
    both = sorted(set(mine) & set(theirs))
    differ = [a for a in both if mine[a] != theirs[a]]
    refused = both if overlap == "error" else differ if overlap == "identical" else []
    image = flr.Image(runs_of(mine))
    if refused:
        with pytest.raises(flr.InputError) as e:
            image.merge(flr.Image(runs_of(theirs)), overlap=overlap)
        ranges = [(a, len(d)) for a, d in runs_of({a: 0 for a in refused})]
        assert e.value.conflicts == ranges
        assert e.value.message.startswith("%d range" % len(ranges))
        assert image.runs == runs_of(mine)      # unchanged
        return
    image.merge(runs_of(theirs), overlap=overlap)
    expected = {**mine, **theirs} if overlap != "earlier" else {**theirs, **mine}
    assert image.runs == runs_of(expected)


def test_merge_names_every_conflict_in_its_words():
    a = flr.Image([(0, b"abcdefgh")])
    with pytest.raises(flr.InputError) as e:
        a.merge(flr.Image([(1, b"XY"), (4, b"e"), (6, b"Zh")]), overlap="identical")
    assert str(e.value) == ('2 ranges of addresses, 3 bytes in all, are given two values: '
                            '0x00000001..0x00000002 (2 bytes), 0x00000006 (1 byte); '
                            'overlap="later" or "earlier" says which wins')
    with pytest.raises(ValueError):
        a.merge(a, overlap="replace")


def test_equality_repr_and_the_map():
    a = flr.Image([(0x100, b"ab"), (0x10000000, b"c")])
    b = flr.Image([(0x10000000, b"c")])
    b[0x100:0x102] = b"ab"
    assert a == b and not a != b and a != flr.Image() and a != a.runs
    b.start = 0x100                         # not compared
    assert a == b
    assert repr(a) == "<flr.Image 2 segments, 3 bytes, 0x00000100..0x10000000>"
    assert str(a) == "\n".join([
        "map of 2 blocks over 0x00000100..0x10000000, 3 bytes placed",
        "  0x00000100..0x00000101          2 |##.|",
        "  0x00000102..0x0FFFFFFF gap of 255.9 MiB",
        "  0x10000000..0x10000000          1 |..#|"])
    assert str(flr.Image()) == "map: no bytes placed"


@pytest.mark.skipif(shutil.which(os.environ.get("FLRCHECK", "flrcheck")) is None,
                    reason="FLRCHECK names the tool")
@pytest.mark.parametrize("seed", range(4))
def test_the_map_is_flrchecks(tmp_path, seed):
    rng = random.Random(600 + seed)
    model = random_model(rng, limit=0xFF0000, runs=5)
    image = flr.Image(runs_of(model))
    path = tmp_path / "a.flr"
    flr.write(image, path)
    out = subprocess.run([os.environ["FLRCHECK"], "--map", str(path)], check=True,
                         capture_output=True, text=True).stdout
    shown = out[out.index(str(path) + ": map"):].replace(str(path) + ": ", "", 1)
    assert shown == str(image) + "\n"


def test_a_large_image_costs_about_its_bytes():
    # 64 MiB in runs of 1 MiB: far from a dict's hundreds of bytes a byte.
    import tracemalloc
    tracemalloc.start()
    image = flr.Image()
    run = bytes(1 << 20)
    for i in range(64):
        image.place(i << 21, run)
    current, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert len(image) == 64 << 20
    assert current < (64 << 20) * 1.1
