"""What an image holds and how two images differ, as flrcheck --info and
--compare say it, for scripts: plain objects that print as the tool's
lines do. The bytes come from the library's readers; only the figures
are worked out here."""
from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import (Any, Callable, Iterable, List, NamedTuple, Optional, Sequence, Tuple,
                        Union)

    from ._types import ImageLike, Path, Run, Source

import bisect
from ._tuples import named_tuple

from ._native import ffi, lib, new, text

if TYPE_CHECKING:
    class _BlockInfoFields(NamedTuple):
        address: int
        length: int
        crc32: int
        sha256: str

    class _RegionUseFields(NamedTuple):
        name: str
        address: int
        length: int
        used: int
        free: int

    class _DifferenceFields(NamedTuple):
        address: int
        length: int
        value: Optional[int]
        ref_value: Optional[int]
        symbol: Optional[str]
        offset: Optional[int]
        section: Optional[str]
else:
    _BlockInfoFields = named_tuple("BlockInfo", "address length crc32 sha256")
    _RegionUseFields = named_tuple("RegionUse", "name address length used free")
    _DifferenceFields = named_tuple("Difference",
                                    "address length value ref_value symbol offset section")


class BlockInfo(_BlockInfoFields):
    """A run of placed bytes: its first address, length, CRC-32/ISO-HDLC
    (a number) and SHA-256 (hex digits)."""

    def __str__(self) -> str:
        return "block 0x%08X..0x%08X: %d byte%s, CRC-32 0x%08X, SHA-256 %s" % (
            self.address, self.address + self.length - 1, self.length,
            "" if self.length == 1 else "s", self.crc32, self.sha256)


class RegionUse(_RegionUseFields):
    """A region's bytes placed (used) and not (free)."""

    def __str__(self) -> str:
        share = self.used * 1000 // self.length
        return "region %s 0x%08X..0x%08X: %d byte%s used, %d free (%d.%d%% used)" % (
            self.name, self.address, self.address + self.length - 1, self.used,
            "" if self.used == 1 else "s", self.free, share // 10, share % 10)


class Info:
    """What flr.info found: blocks (BlockInfo), lowest and highest (the
    inclusive addresses of the bytes placed, None without any), bytes
    (placed), span, crc32 and sha256 of the placed bytes in address order,
    start (None unless given), regions (RegionUse) and outside, the
    (address, length) runs in no region."""

    def __init__(self, blocks: List[BlockInfo], crc32: int, sha256: str, start: Optional[int],
                 regions: List[RegionUse], outside: List[Tuple[int, int]]) -> None:
        self.blocks = blocks
        self.lowest = blocks[0].address if blocks else None
        self.highest = blocks[-1].address + blocks[-1].length - 1 if blocks else None
        self.bytes = sum(b.length for b in blocks)
        self.span = blocks[-1].address + blocks[-1].length - blocks[0].address if blocks else 0
        self.crc32, self.sha256, self.start = crc32, sha256, start
        self.regions, self.outside = regions, outside

    def __repr__(self) -> str:
        return "<flr.Info %d block%s, %d bytes placed>" % (
            len(self.blocks), "" if len(self.blocks) == 1 else "s", self.bytes)

    def __str__(self) -> str:
        lines = [str(b) for b in self.blocks]
        if not self.blocks:
            lines.append("image: no bytes placed")
        else:
            share = self.bytes * 1000 // self.span
            assert self.lowest is not None and self.highest is not None
            lines.append("image 0x%08X..0x%08X: %d of %d byte%s placed (%d.%d%%), %d block%s, "
                         "CRC-32 0x%08X, SHA-256 %s" % (
                             self.lowest, self.highest, self.bytes, self.span,
                             "" if self.span == 1 else "s", share // 10, share % 10,
                             len(self.blocks), "" if len(self.blocks) == 1 else "s",
                             self.crc32, self.sha256))
        if self.start is not None:
            lines.append("start 0x%08X" % self.start)
        lines += [str(r) for r in self.regions]
        lines += ["0x%08X..0x%08X: %d byte%s outside every region" % (
            a, a + n - 1, n, "" if n == 1 else "s") for a, n in self.outside]
        return "\n".join(lines)


def _used(runs: Sequence[Tuple[int, bytes]], low: int, high: int) -> int:
    return sum(max(0, min(a + len(d), high) - max(a, low)) for a, d in runs)


def figures(runs: Sequence[Tuple[int, bytes]], regions: Sequence[Tuple[str, int, int]] = (),
            start: Optional[int] = None) -> Info:
    """The Info of (address, bytes) runs in address order, none touching."""
    import hashlib
    import zlib

    blocks: List[BlockInfo] = []
    whole_crc, whole_sha = 0, hashlib.sha256()
    for address, data in runs:
        blocks.append(BlockInfo(address, len(data), zlib.crc32(data),
                                hashlib.sha256(data).hexdigest()))
        whole_crc = zlib.crc32(data, whole_crc)
        whole_sha.update(data)
    uses: List[RegionUse] = []
    for name, low, high in regions:
        if not 0 <= low < high <= 1 << 32:
            raise ValueError("region %s: give 0 <= low < high <= 2**32" % (name,))
        used = _used(runs, low, high)
        uses.append(RegionUse(name, low, high - low, used, high - low - used))
    outside: List[Tuple[int, int]] = []
    if regions:
        for address, data in runs:
            a, end = address, address + len(data)
            while a < end:
                covered = max((h for _, l, h in regions if l <= a < h), default=a)
                if covered > a:
                    a = covered
                    continue
                nxt = min((l for _, l, _ in regions if a < l < end), default=end)
                outside.append((a, nxt - a))
                a = nxt
    return Info(blocks, whole_crc, whole_sha.hexdigest(), start, uses, outside)


class Difference(_DifferenceFields):
    """A range of addresses that differ, of one kind (both placed and
    unequal, or placed on one side alone): the values at its start (None
    where a side places no byte), and where it lies by the ELF file's names
    (symbol and offset, section; None where there are none)."""

    def __str__(self) -> str:
        def shown(v: Optional[int]) -> str:
            return "none" if v is None else "0x%02X%s" % (v, ".." if self.length > 1 else "")
        text = "0x%08X" % self.address
        if self.length > 1:
            text += "..0x%08X" % (self.address + self.length - 1)
        text += ": image %s, reference %s" % (shown(self.value), shown(self.ref_value))
        if self.length > 1:
            text += " (%d bytes)" % self.length
        if self.symbol is not None:
            text += " in %s" % self.symbol
            if self.offset:
                text += "+0x%X" % self.offset
            if self.section is not None:
                text += " (%s)" % self.section
        elif self.section is not None:
            text += " in %s" % self.section
        return text


class Comparison:
    """What flr.compare found: ranges (Difference, in address order), bytes
    (that differ) and same."""

    def __init__(self, ranges: List[Difference]) -> None:
        self.ranges = ranges
        self.bytes = sum(r.length for r in ranges)
        self.same = not ranges

    def __repr__(self) -> str:
        return "<flr.Comparison %d bytes differ in %d ranges>" % (self.bytes, len(self.ranges))

    def __str__(self) -> str:
        if self.same:
            return "the same"
        return "\n".join([str(r) for r in self.ranges] + [
            "%d byte%s differ%s, in %d range%s" % (
                self.bytes, "" if self.bytes == 1 else "s", "s" if self.bytes == 1 else "",
                len(self.ranges), "" if len(self.ranges) == 1 else "s")])


def _slice(starts: List[int], side: Sequence[Tuple[int, bytes]], low: int,
           high: int) -> Optional[bytes]:
    """The bytes of side at low..high-1, which lie in one run or in none."""
    i = bisect.bisect_right(starts, low) - 1
    if i < 0 or low >= starts[i] + len(side[i][1]):
        return None
    return side[i][1][low - starts[i]:high - starts[i]]


def differences(runs: Sequence[Tuple[int, bytes]], ref_runs: Sequence[Tuple[int, bytes]],
                name_at: Optional[Callable[[int], Tuple[Optional[str], Optional[int],
                                                        Optional[str]]]] = None) -> List[Difference]:
    """The ranges where two images of (address, bytes) runs in address
    order differ, coalesced by kind, each named by name_at(address) ->
    (symbol, offset, section) where it is given."""
    a_starts, b_starts = [a for a, _ in runs], [a for a, _ in ref_runs]
    points = sorted({p for a, d in list(runs) + list(ref_runs) for p in (a, a + len(d))})
    ranges: List[Difference] = []
    open_range: Optional[List[Any]] = None   # [start, next, value, ref_value]

    def close() -> None:
        nonlocal open_range
        if open_range is not None:
            start, end, value, ref_value = open_range
            symbol = offset = section = None
            if name_at is not None:
                symbol, offset, section = name_at(start)
            ranges.append(Difference(start, end - start, value, ref_value, symbol, offset,
                                     section))
        open_range = None

    def differ(address: int, n: int, value: Optional[int], ref_value: Optional[int]) -> None:
        nonlocal open_range
        kind = (value is None, ref_value is None)
        if (open_range is None or open_range[1] != address or
                (open_range[2] is None, open_range[3] is None) != kind):
            close()
            open_range = [address, address, value, ref_value]
        open_range[1] = address + n

    for low, high in zip(points, points[1:]):
        x, y = _slice(a_starts, runs, low, high), _slice(b_starts, ref_runs, low, high)
        if x is None and y is None:
            close()
        elif x is None or y is None:
            differ(low, high - low, None if x is None else x[0], None if y is None else y[0])
        elif x == y:
            close()
        else:
            for i in range(high - low):
                if x[i] != y[i]:
                    differ(low + i, 1, x[i], y[i])
                else:
                    close()
    close()
    return ranges


# The map's bar, in characters; a span of fewer addresses gets one an
# address. A gap longer than all the bytes placed is a line of its own,
# as flrcheck --map folds it.
_BAR_WIDTH = 64


def _size(n: int) -> str:
    if n < 1024:
        return "%d byte%s" % (n, "" if n == 1 else "s")
    unit, whole = 0, 1024
    while unit < 2 and n >= whole * 1024:
        whole *= 1024
        unit += 1
    return "%d.%d %s" % (n // whole, n % whole * 10 // whole, ("KiB", "MiB", "GiB")[unit])


def map_lines(runs: Sequence[Tuple[int, bytes]]) -> List[str]:
    """The lines of flrcheck --map for (address, bytes) runs in address
    order, none touching, without the file's name."""
    if not runs:
        return ["map: no bytes placed"]
    placed = sum(len(d) for _, d in runs)
    folds = [runs[i + 1][0] - (a + len(d)) > placed for i, (a, d) in enumerate(runs[:-1])]
    low, end = runs[0][0], runs[-1][0] + len(runs[-1][1])
    folded_total = sum(runs[i + 1][0] - (a + len(d)) for i, (a, d) in enumerate(runs[:-1])
                       if folds[i])
    span = end - low - folded_total
    width = min(span, _BAR_WIDTH)
    lines = ["map of %d block%s over 0x%08X..0x%08X, %d byte%s placed" % (
        len(runs), "" if len(runs) == 1 else "s", low, end - 1, placed,
        "" if placed == 1 else "s")]
    folded = 0
    for i, (a, d) in enumerate(runs):
        first, last = (a - low - folded) * width // span, \
            (a + len(d) - 1 - low - folded) * width // span
        bar = "".join("#" if first <= c <= last else "." for c in range(width))
        lines.append("  0x%08X..0x%08X %10d |%s|" % (a, a + len(d) - 1, len(d), bar))
        if i < len(folds) and folds[i]:
            gap_low, gap_end = a + len(d), runs[i + 1][0]
            lines.append("  0x%08X..0x%08X gap of %s" % (gap_low, gap_end - 1,
                                                        _size(gap_end - gap_low)))
            folded += gap_end - gap_low
    return lines


def info(image: Union[Source, ImageLike], regions: Iterable[Tuple[str, int, int]] = (),
         start: Optional[int] = None) -> Info:
    """What an image holds, as flrcheck --info says it: an Info with each
    block's and the whole image's CRC-32 and SHA-256, the bytes placed
    against the span, start as given (by default an Image's own), and for
    each (name, low, high) region its use, with the runs outside them all.
    image is what flr.verify takes.

        >>> print(flr.info([(0x100, b"123456789")], regions=[("flash", 0, 0x200)]))
        block 0x00000100..0x00000108: 9 bytes, CRC-32 0xCBF43926, SHA-256 15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225
        image 0x00000100..0x00000108: 9 of 9 bytes placed (100.0%), 1 block, CRC-32 0xCBF43926, SHA-256 15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225
        region flash 0x00000000..0x000001FF: 9 bytes used, 503 free (1.7% used)
    """
    from ._image import Image
    if start is None and isinstance(image, Image):
        start = image.start
    return figures([(a, bytes(d)) for a, d in _runs_of(image)], list(regions), start)


def _runs_of(image: Any) -> List[Run]:
    from ._convert import _image_runs
    from ._sources import is_source
    if is_source(image) and not isinstance(image, (list, tuple)):
        from ._records import read
        image = read(image).image
    return _image_runs(image)


def compare(image: Union[Source, ImageLike], ref: Union[Source, ImageLike], format: str = "flr",
            change: int = 0, symbols: Optional[Path] = None) -> Comparison:
    """Where image differs from ref, as flrcheck --compare -I FORMAT says
    it: a Comparison of the ranges that differ, byte by byte where either
    places one. ref is a record file (format "flr", as flr.read takes it),
    an Image, or an input of another format as flr.read_image takes it
    ("ihex", "srec", "elf" or "binary" at 0), its addresses moved by
    change as flrpack moves them. Each range is named by the function or
    object and section it lies in, from symbols (an ELF file's path) or
    from ref itself when it is an ELF path, moved by change too.

        >>> print(flr.compare([(0, b"abcd")], [(0, b"abXd")]))
        0x00000002: image 0x63, reference 0x58
        1 byte differs, in 1 range
    """
    from ._convert import read_image
    given: Any = ref
    from ._errors import raise_error
    from ._sources import path_bytes, source
    runs = [(a, bytes(d)) for a, d in _runs_of(image)]
    if format == "flr":
        ref_runs = [(a, bytes(d)) for a, d in _runs_of(ref)]
    else:
        ref_runs = read_image(given, format, change=change).runs
    if symbols is None and format == "elf" and source(ref)[0] is not None:
        symbols = given
    if symbols is None:
        return Comparison(differences(runs, ref_runs))
    error = new("flr_error")
    table = lib.flr_symbols_open(path_bytes(symbols), error)
    if table == ffi.NULL:
        raise_error(lib.FLR_ERR_INPUT, error, [path_bytes(symbols)])
    try:
        symbol, offset, section = (ffi.new("const char **"), ffi.new("uint64_t *"),
                                   ffi.new("const char **"))

        def name_at(address: int) -> Tuple[Optional[str], Optional[int], Optional[str]]:
            lib.flr_symbols_find(table, (address - change) & 0xFFFFFFFFFFFFFFFF, symbol, offset,
                                 section)
            s = text(symbol[0])
            return s, int(offset[0]) if s is not None else None, text(section[0])

        return Comparison(differences(runs, ref_runs, name_at))
    finally:
        lib.flr_symbols_free(table)
