"""flr.info and flr.compare against flrcheck --info and --compare (the C
tool, with its own CRC and nettle's SHA-256), against regions worked out
by hand, and with names from a Cortex-M build's nm."""
import json
import os
import random
import shutil
import subprocess

import pytest

import flr

FLRCHECK = os.environ.get("FLRCHECK", "flrcheck")
pytestmark = pytest.mark.skipif(shutil.which(FLRCHECK) is None, reason="FLRCHECK names the tool")


def random_runs(rng, count):
    """count runs of random bytes, apart, in address order."""
    runs, address = [], rng.randrange(0, 0x1000)
    for _ in range(count):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
        runs.append((address, data))
        address += len(data) + rng.randrange(1, 5000)
    return runs


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_info_agrees_with_flrcheck(tmp_path, seed):
    rng = random.Random(seed)
    runs = random_runs(rng, rng.randrange(1, 6))
    path = tmp_path / "in.hex"
    path.write_bytes(flr.write_hex(runs))
    regions = [("low", 0, 0x800), ("mid", 0x800, 0x2000 + rng.randrange(0x1000))]
    got = flr.info(runs, regions=regions)
    out = subprocess.run([FLRCHECK, "--info", "--json", "-I", "ihex"] +
                         ["--region=%s:%d,%d" % r for r in regions] + [str(path)],
                         check=True, capture_output=True, text=True).stdout
    rows = [json.loads(line) for line in out.splitlines()]
    blocks = [r for r in rows if r["type"] == "image_block"]
    assert [(b.address, b.length, "0x%08X" % b.crc32, b.sha256) for b in got.blocks] == [
        (r["address"], r["length"], r["crc32"], r["sha256"]) for r in blocks]
    image = [r for r in rows if r["type"] == "image"][0]
    assert (got.lowest, got.highest, got.bytes, got.span, "0x%08X" % got.crc32, got.sha256) == (
        image["lowest"], image["highest"], image["bytes"], image["span"], image["crc32"],
        image["sha256"])
    assert [(u.name, u.address, u.length, u.used, u.free) for u in got.regions] == [
        (r["name"], r["address"], r["length"], r["used"], r["free"])
        for r in rows if r["type"] == "region"]
    assert got.outside == [(r["address"], r["length"]) for r in rows if r["type"] == "outside"]
    # Its lines are flrcheck's, less the file's name.
    text = subprocess.run([FLRCHECK, "--info", "-I", "ihex"] +
                          ["--region=%s:%d,%d" % r for r in regions] + [str(path)],
                          check=True, capture_output=True, text=True).stdout
    assert str(got) + "\n" == text.replace(str(path) + ": ", "")


def test_regions_worked_out_by_hand():
    got = flr.info([(0x100, b"A" * 0x100), (0x1000, b"B" * 0x40)],
                   regions=[("app", 0x180, 0x1020), ("boot", 0, 0x100)], start=0x101)
    assert got.regions == [flr.RegionUse("app", 0x180, 0xEA0, 0x80 + 0x20, 0xEA0 - 0xA0),
                           flr.RegionUse("boot", 0, 0x100, 0, 0x100)]
    assert got.outside == [(0x100, 0x80), (0x1020, 0x20)]
    assert got.start == 0x101 and "start 0x00000101" in str(got).splitlines()
    assert repr(got) == "<flr.Info 2 blocks, 320 bytes placed>"
    empty = flr.info([])
    assert (empty.lowest, empty.bytes, str(empty)) == (None, 0, "image: no bytes placed")
    with pytest.raises(ValueError):
        flr.info([(0, b"x")], regions=[("bad", 5, 5)])


def test_compare_finds_each_range_of_one_kind():
    image = [(0, b"abcdef"), (10, b"xyz")]
    ref = [(0, b"abXYef"), (11, b"yz"), (20, b"q")]
    got = flr.compare(image, ref)
    assert got.ranges == [
        flr.Difference(2, 2, ord("c"), ord("X"), None, None, None),
        flr.Difference(10, 1, ord("x"), None, None, None, None),
        flr.Difference(20, 1, None, ord("q"), None, None, None)]
    assert (got.bytes, got.same) == (4, False)
    assert str(got).splitlines()[-1] == "4 bytes differ, in 3 ranges"
    assert flr.compare(image, image).same


@pytest.mark.skipif(shutil.which("arm-none-eabi-gcc") is None, reason="no Arm cross compiler")
def test_compare_names_ranges_as_flrcheck_does(tmp_path):
    (tmp_path / "app.c").write_text(
        "const unsigned char table[32] = {1, 2, 3, 4, 5, 6, 7, 8};\n"
        "int counter = 5;\n"
        "int twice(int x) { return x * 2 + table[x & 31]; }\n"
        "void _start(void) { counter = twice(counter); for (;;); }\n")
    (tmp_path / "app.ld").write_text(
        "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K\n"
        "  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }\n"
        "SECTIONS { .text : { *(.text*) *(.rodata*) } > FLASH\n"
        "  .data : { *(.data*) } > RAM AT > FLASH }\n")
    subprocess.run(["arm-none-eabi-gcc", "-mcpu=cortex-m3", "-mthumb", "-nostdlib", "-Os",
                    "-T", "app.ld", "-o", "app.elf", "app.c"], cwd=tmp_path, check=True)
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", "app.elf", "app.bin"], cwd=tmp_path,
                   check=True)
    nm = subprocess.run(["arm-none-eabi-nm", "app.elf"], cwd=tmp_path, check=True,
                        capture_output=True, text=True).stdout
    table = int([line.split()[0] for line in nm.splitlines() if line.endswith(" table")][0], 16)
    image = bytearray((tmp_path / "app.bin").read_bytes())
    at = table - 0x08000000 + 5
    image[at] ^= 0xFF
    got = flr.compare([(0, bytes(image))], str(tmp_path / "app.elf"), format="elf",
                      change=-0x08000000)
    assert got.ranges == [flr.Difference(at, 1, image[at], image[at] ^ 0xFF, "table", 5, ".text")]
    (tmp_path / "new.bin").write_bytes(bytes(image))
    # The same range and names from a record file against the ELF file.
    flr_file = tmp_path / "new.flr"
    flr_file.write_bytes(flr.pack(str(tmp_path / "new.bin")))
    out = subprocess.run([FLRCHECK, "--json", "--compare=app.elf", "-I", "elf",
                          "--change-addresses=-0x08000000", str(flr_file)],
                         cwd=tmp_path, capture_output=True, text=True).stdout
    row = [json.loads(line) for line in out.splitlines() if '"difference"' in line][0]
    assert (row["address"], row["length"], row["symbol"], row["symbol_offset"], row["section"]) == (
        at, 1, "table", 5, ".text")
