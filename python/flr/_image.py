"""flr.Image: the bytes an image places, kept as runs (a list of starts
and one bytearray a run), so that it costs about what its bytes do."""
from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import (Any, Dict, Iterable, Iterator, List, Optional, Tuple, Union,
                        overload)

    from ._types import Content, Path, Run
else:
    def overload(f):
        return f

from bisect import bisect_right

LIMIT = 1 << 32
_OVERLAPS = ("error", "identical", "later", "earlier")


def _address(value: object, what: str = "address") -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError("%s is an int, not %s" % (what, type(value).__name__))
    if not 0 <= value <= LIMIT:
        raise IndexError("%s 0x%X lies outside 0..0xFFFFFFFF" % (what, value))
    return value


def _byte(value: object, what: str = "byte") -> int:
    if not isinstance(value, int) or not 0 <= value <= 0xFF:
        raise ValueError("%s must be 0..255, not %r" % (what, value))
    return value


class Image:
    """The bytes placed at their addresses, as flrload's image holds them: a
    later byte at an address wins. Addresses are 0..0xFFFFFFFF.

        >>> image = flr.Image([(0x100, b"abc"), (0x200, b"xy")])
        >>> image[0x101], image[0x100:0x103], len(image)
        (98, b'abc', 5)
        >>> image.minimum_address, image.maximum_address    # both inclusive
        (256, 513)
        >>> list(image.segments())
        [(256, b'abc'), (512, b'xy')]
        >>> image[0x103] = b"d"                              # runs on
        >>> image
        <flr.Image 2 segments, 6 bytes, 0x00000100..0x00000201>

    image[address] is the byte's value and image[low:high] the bytes of
    low..high-1, each refused with KeyError where no byte is placed:
    a gap is never guessed at. image.to_bytes(low, fill, end=high) gives
    the same range with its gaps filled. Assigning bytes (or an int, one
    byte) at an address places them, over what was there. len(image) is
    the number of bytes placed; minimum_address and maximum_address are
    the lowest and the highest of them, both inclusive (None when there
    are none), as python3-intelhex's minaddr() and maxaddr(). start is the
    start address an input gave (None: none), which == does not compare.
    str(image) is its map, as flrcheck --map draws it.
    """

    __slots__ = ("_starts", "_runs", "start")

    def __init__(self, segments: Union[Image, Iterable[Run]] = (),
                 start: Optional[int] = None) -> None:
        self._starts: List[int] = []
        self._runs: List[bytearray] = []
        self.start = start
        if isinstance(segments, Image):
            self.start = segments.start if start is None else start
            segments = segments.segments()
        for address, data in segments:
            self.place(address, data)

    # ---- Placing

    def place(self, address: int, data: Content) -> None:
        """data (bytes-like) placed from address on, over whatever was there."""
        _address(address)
        if address + len(data) > LIMIT:
            raise IndexError("0x%X bytes at 0x%08X run past 0xFFFFFFFF" % (len(data), address))
        if not data:
            return
        end = address + len(data)
        starts, runs = self._starts, self._runs
        i = bisect_right(starts, address)
        if i > 0 and starts[i - 1] + len(runs[i - 1]) >= address:
            i -= 1
        # The common case: bytes that run on from the run before, clear of
        # the one after.
        if (i < len(runs) and starts[i] + len(runs[i]) == address and
                (i + 1 == len(runs) or starts[i + 1] > end)):
            runs[i] += data
            return
        start, merged = address, bytearray(data)
        j = i
        while j < len(runs) and starts[j] <= end:
            s, r = starts[j], runs[j]
            if s < start:
                merged[0:0] = r[:start - s]
                start = s
            if s + len(r) > end:
                merged += r[end - s:]
            j += 1
        starts[i:j] = [start]
        runs[i:j] = [merged]

    def __setitem__(self, key: Union[int, slice], value: Union[int, Content]) -> None:
        if isinstance(key, slice):
            low, high = self._bounds(key, need_low=True)
            data = bytes(value)
            if key.stop is not None and len(data) != high - low:
                raise ValueError("image[0x%X:0x%X] takes %d bytes, not %d" %
                                 (low, high, high - low, len(data)))
            self.place(low, data)
        elif isinstance(value, int):
            self.place(key, bytes((_byte(value, "a byte's value"),)))
        else:
            self.place(key, bytes(value))

    # ---- Looking

    def segments(self) -> Iterator[Tuple[int, bytes]]:
        """Each run of placed bytes as (address, bytes), in address order:

            >>> list(flr.Image([(8, b"cd"), (0, b"ab"), (2, b"!")]).segments())
            [(0, b'ab!'), (8, b'cd')]
        """
        for s, r in zip(self._starts, self._runs):
            yield s, bytes(r)

    @property
    def runs(self) -> List[Tuple[int, bytes]]:
        """The segments, as a list."""
        return list(self.segments())

    def __len__(self) -> int:
        """The number of bytes placed."""
        return sum(len(r) for r in self._runs)

    @property
    def minimum_address(self) -> Optional[int]:
        return self._starts[0] if self._starts else None

    @property
    def maximum_address(self) -> Optional[int]:
        return self._starts[-1] + len(self._runs[-1]) - 1 if self._starts else None

    def _end(self) -> int:
        """One past the highest byte placed; 0 for none."""
        return self._starts[-1] + len(self._runs[-1]) if self._starts else 0

    def _run_at(self, address: int) -> int:
        """The index of the run that holds address, or -1."""
        i = bisect_right(self._starts, address) - 1
        if i >= 0 and address < self._starts[i] + len(self._runs[i]):
            return i
        return -1

    def __contains__(self, address: object) -> bool:
        return isinstance(address, int) and self._run_at(address) != -1

    def _bounds(self, key: slice, need_low: bool = False) -> Tuple[int, int]:
        if key.step not in (None, 1):
            raise ValueError("an image is sliced by addresses, without a step")
        if key.start is None and need_low:
            raise ValueError("bytes are placed at an address: give the slice's start")
        low = (self.minimum_address or 0) if key.start is None else _address(key.start)
        if key.stop is None:
            high = max(low, self._end())
        else:
            high = _address(key.stop)
        if high < low:
            raise ValueError("image[0x%X:0x%X]: the end lies below the start" % (low, high))
        return low, high

    @overload
    def __getitem__(self, key: int) -> int: ...

    @overload
    def __getitem__(self, key: slice) -> bytes: ...

    def __getitem__(self, key: Union[int, slice]) -> Union[int, bytes]:
        if isinstance(key, slice):
            low, high = self._bounds(key)
            if low == high:
                return b""
            i = self._run_at(low)
            if i == -1:
                raise KeyError("no byte is placed at 0x%08X: image.to_bytes(0x%X, FILL, "
                               "end=0x%X) fills the gaps" % (low, low, high))
            s, r = self._starts[i], self._runs[i]
            if high > s + len(r):
                raise KeyError("no byte is placed at 0x%08X: image.to_bytes(0x%X, FILL, "
                               "end=0x%X) fills the gaps" % (s + len(r), low, high))
            return bytes(r[low - s:high - s])
        _address(key)
        i = self._run_at(key)
        if i == -1:
            raise KeyError("no byte is placed at 0x%08X" % key)
        return self._runs[i][key - self._starts[i]]

    __iter__ = None  # an image is not a sequence: iterate over segments()

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Image):
            return NotImplemented
        return self._starts == other._starts and self._runs == other._runs

    __hash__ = None  # type: ignore[assignment]  # it changes

    def __repr__(self) -> str:
        n = len(self._starts)
        if n == 0:
            return "<flr.Image empty>"
        return "<flr.Image %d segment%s, %d byte%s, 0x%08X..0x%08X>" % (
            n, "" if n == 1 else "s", len(self), "" if len(self) == 1 else "s",
            self._starts[0], self._end() - 1)

    def __str__(self) -> str:
        from ._reports import map_lines
        return "\n".join(map_lines(self.runs))

    # ---- Shaping

    def copy(self) -> Image:
        """A copy that changes apart from this image."""
        return Image(self)

    def crop(self, low: int, high: int) -> None:
        """Only the bytes at low <= address < high kept:

            >>> image = flr.Image([(0, b"abcdef")])
            >>> image.crop(2, 4)
            >>> image.runs
            [(2, b'cd')]
        """
        _address(low, "low")
        _address(high, "high")
        starts, runs = [], []
        for s, r in zip(self._starts, self._runs):
            lo, hi = max(s, low), min(s + len(r), high)
            if lo < hi:
                starts.append(lo)
                runs.append(r[lo - s:hi - s] if (lo, hi) != (s, s + len(r)) else r)
        self._starts, self._runs = starts, runs

    def gaps(self, low: Optional[int] = None,
             high: Optional[int] = None) -> Iterator[Tuple[int, int]]:
        """Each (address, length) in low..high-1 (by default the image's
        span) where no byte is placed, in address order:

            >>> list(flr.Image([(0, b"a"), (4, b"b")]).gaps(0, 8))
            [(1, 3), (5, 3)]
        """
        low = (self.minimum_address or 0) if low is None else _address(low, "low")
        high = max(self._end(), low) if high is None else _address(high, "high")
        at = low
        for s, r in zip(self._starts, self._runs):
            if s >= high:
                break
            if s > at:
                yield at, s - at
            at = max(at, s + len(r))
        if at < high:
            yield at, high - at

    def fill(self, byte: int, low: int, high: int) -> None:
        """Every address in low..high-1 where no byte is placed given byte,
        as flrpack --fill=BYTE:LOW,HIGH gives it:

            >>> image = flr.Image([(1, b"a")])
            >>> image.fill(0xFF, 0, 3)
            >>> image.to_bytes()
            b'\\xffa\\xff'
        """
        _byte(byte)
        for address, length in list(self.gaps(low, high)):
            self.place(address, bytes((byte,)) * length)

    def merge(self, other: Union[Image, Iterable[Run]], overlap: str = "error") -> None:
        """other's bytes placed in this image. Where both place a byte,
        overlap says what holds: "error" refuses any such address, and
        "identical" only one where the values differ (as flrpack does);
        "later" lets other's byte win, "earlier" this image's. A refusal is
        flr.InputError naming every range refused, with them as
        (address, length) in its conflicts; the image is then unchanged.

            >>> a = flr.Image([(0, b"abcd")])
            >>> a.merge(flr.Image([(2, b"cdef")]), overlap="identical")
            >>> a[0:6]
            b'abcdef'
            >>> a.merge(flr.Image([(1, b"X"), (4, b"Y")]))
            Traceback (most recent call last):
            ...
            flr.InputError: 2 ranges of addresses, 2 bytes in all, are placed by both images: 0x00000001 (1 byte), 0x00000004 (1 byte); overlap="later" or "earlier" says which wins
        """
        if overlap not in _OVERLAPS:
            raise ValueError("overlap must be one of %s, not %r" % (", ".join(_OVERLAPS),
                                                                    overlap))
        if not isinstance(other, Image):
            other = Image(other)
        if overlap in ("error", "identical"):
            conflicts = list(self._conflicts(other, overlap == "identical"))
            if conflicts:
                raise _merge_refused(conflicts, overlap)
        if overlap == "earlier":
            for address, length in list(other._covered_gaps(self)):
                self.place(address, other[address:address + length])
        else:
            for s, r in zip(other._starts, other._runs):
                self.place(s, r)

    def _covered_gaps(self, base: Image) -> Iterator[Tuple[int, int]]:
        """The ranges this image places that base does not."""
        for s, r in zip(self._starts, self._runs):
            yield from ((a, n) for a, n in base.gaps(s, s + len(r)))

    def _overlaps(self, other: Image) -> Iterator[Tuple[int, bytearray, bytearray]]:
        """Each (address, mine, theirs) where both place bytes: the bytes
        of each at address, the same length."""
        for s, r in zip(other._starts, other._runs):
            end = s + len(r)
            i = max(bisect_right(self._starts, s) - 1, 0)
            while i < len(self._starts) and self._starts[i] < end:
                ms, mr = self._starts[i], self._runs[i]
                lo, hi = max(s, ms), min(end, ms + len(mr))
                if lo < hi:
                    yield lo, mr[lo - ms:hi - ms], r[lo - s:hi - s]
                i += 1

    def _conflicts(self, other: Image, only_differing: bool) -> Iterator[Tuple[int, int]]:
        """The coalesced (address, length) ranges other gives a byte that
        this image places too (only_differing: with another value)."""
        last: Optional[Tuple[int, int]] = None
        for lo, mine, theirs in self._overlaps(other):
            for a, n in (_differing(lo, mine, theirs) if only_differing else ((lo, len(mine)),)):
                if last is not None and last[0] + last[1] == a:
                    last = (last[0], last[1] + n)
                    continue
                if last is not None:
                    yield last
                last = (a, n)
        if last is not None:
            yield last

    # ---- Out

    def to_bytes(self, start: Optional[int] = None, fill: int = 0, *,
                 end: Optional[int] = None) -> bytes:
        """The image as one string of bytes from start (None: its lowest
        address) to end (None: one past its highest byte), gaps filled
        with fill. to_bytes(0) is what flrload leaves in out.bin.

            >>> flr.Image([(2, b"ab")]).to_bytes(0, 0xFF, end=6)
            b'\\xff\\xffab\\xff\\xff'
        """
        _byte(fill, "fill")
        if start is None:
            start = self.minimum_address or 0
        if end is None:
            end = self._end() if self._starts else start
        _address(start, "start")
        _address(end, "end")
        out = bytearray((fill,)) * max(0, end - start)
        for s, r in zip(self._starts, self._runs):
            lo, hi = max(s, start), min(s + len(r), end)
            if lo < hi:
                out[lo - start:hi - start] = r[lo - s:hi - s]
        return bytes(out)

    def released(self, **steps: Any) -> Image:
        """A new image, this one with the release steps applied as flrpack
        applies them (keywords as flr.pack takes them: fill, gap_fill,
        pad_to, align, checksums, symbols):

            >>> image = flr.Image([(0, b"123456789")])
            >>> image.released(pad_to=16, gap_fill=0xFF,
            ...                checksums=["crc-32/iso-hdlc:0,9@12"]).to_bytes().hex()
            '313233343536373839ffffff2639f4cb'
        """
        from ._convert import release
        return release(self, steps)

    def to_ihex(self, *, start: Optional[int] = None, **steps: Any) -> bytes:
        """The image as Intel HEX (bytes), with a start record for start
        (by default the image's own start), after the release steps given:

            >>> flr.Image([(0x100, b"\\x01\\x02")]).to_ihex()
            b':020100000102FA\\n:00000001FF\\n'
        """
        from ._convert import write_hex
        return write_hex(self._stepped(steps), "ihex", start=self._start(start))

    def to_srec(self, *, header: Optional[str] = None, start: Optional[int] = None,
                **steps: Any) -> bytes:
        """The image as S-records (bytes), header the S0 text, ending with
        start (by default the image's own start, else 0):

            >>> flr.Image([(0x100, b"\\x01\\x02")]).to_srec()
            b'S10501000102F6\\nS5030001FB\\nS9030000FC\\n'
        """
        from ._convert import write_hex
        return write_hex(self._stepped(steps), "srec", header=header, start=self._start(start))

    def to_file(self, path: Path, format: str, **options: Any) -> None:
        """The image written to path (replaced whole through a temporary
        name) as format: "flr" (a record file, as flr.write makes it),
        "ihex", "srec" or "binary" (to_bytes' start, fill and end), each
        with the keywords of its call and the release steps."""
        from ._convert import write, write_file
        if format == "flr":
            write(self, path, **options)
            return
        if format == "binary":
            binary = {k: options.pop(k) for k in ("start", "fill", "end") if k in options}
            data = self._stepped(options).to_bytes(**binary)
        elif format == "ihex":
            data = self.to_ihex(**options)
        elif format == "srec":
            data = self.to_srec(**options)
        else:
            raise ValueError("format must be flr, ihex, srec or binary, not %r" % (format,))
        write_file(path, data)

    def _stepped(self, steps: Dict[str, Any]) -> Image:
        return self.released(**steps) if steps else self

    def _start(self, start: Optional[int]) -> Optional[int]:
        return self.start if start is None else start


def _differing(at: int, mine: bytearray, theirs: bytearray) -> Iterator[Tuple[int, int]]:
    """The (address, length) runs where two equal-length byte strings
    differ, their first byte at address at."""
    if mine == theirs:
        return
    n, i = len(mine), 0
    while i < n:
        # Whole stretches that agree are passed over by comparison, not
        # byte by byte.
        step = 4096
        if mine[i:i + step] == theirs[i:i + step]:
            i += step
            continue
        stop = min(n, i + step)
        while i < stop:
            if mine[i] != theirs[i]:
                j = i + 1
                while j < n and mine[j] != theirs[j]:
                    j += 1
                yield at + i, j - i
                i = j
            else:
                i += 1


def _merge_refused(conflicts: List[Tuple[int, int]], overlap: str) -> Exception:
    from ._errors import InputError
    from ._native import lib
    total = sum(n for _, n in conflicts)
    shown = ", ".join("0x%08X (%d byte%s)" % (a, n, "" if n == 1 else "s") if n == 1 else
                      "0x%08X..0x%08X (%d bytes)" % (a, a + n - 1, n)
                      for a, n in conflicts[:10])
    if len(conflicts) > 10:
        shown += " and %d more" % (len(conflicts) - 10)
    what = "given two values" if overlap == "identical" else "placed by both images"
    error = InputError("%d range%s of addresses, %d byte%s in all, %s %s: %s; "
                       "overlap=\"later\" or \"earlier\" says which wins" % (
                           len(conflicts), "" if len(conflicts) == 1 else "s", total,
                           "" if total == 1 else "s", "is" if len(conflicts) == 1 else "are",
                           what, shown), int(lib.FLR_ERR_INPUT))
    error.conflicts = conflicts  # type: ignore[attr-defined]
    return error
