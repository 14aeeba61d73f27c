"""Images in and out through the library's readers and writers: every
format in (flr.read_image), a record file out (flr.write, flr.pack), Intel
HEX and S-records out (flr.write_hex), and the release steps
(Image.released, flr.verify). No format is read or written here: only the
library's calls are made."""
from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import (Any, Callable, Dict, Iterable, List, NamedTuple, Optional, Sequence,
                        Tuple, Union)

    from ._types import Align, Checksums, Content, Fill, ImageLike, Path, Run, Source

import os
from ._tuples import named_tuple

from ._errors import InputError, check_call, failure
from ._image import Image
from ._native import ffi, format_number, lib, new, writer
from ._sources import is_source, name_of, open_input, path_bytes, source

_ELF_MAGIC = b"\x7fELF"


def sniff(head: bytes) -> Optional[str]:
    """The format an input's first bytes show: "elf", "ihex", "srec", or
    None. Text may begin with blank lines."""
    if head.startswith(_ELF_MAGIC):
        return "elf"
    text = head.lstrip(b" \t\r\n")
    if text.startswith(b":"):
        return "ihex"
    if text[:1] == b"S" and text[1:2].isdigit():
        return "srec"
    return None


def _head(path: Optional[bytes], content: Optional[bytes]) -> bytes:
    if content is not None:
        return content[:64]
    fd, close = open_input(path, None)
    try:
        return os.pread(fd, 64, 0)
    finally:
        close()


def _runs_array(runs: Sequence[Run]) -> Tuple[Any, List[Any]]:
    """runs as an flr_run array over the caller's own buffers, and what
    keeps them alive."""
    array = ffi.new("flr_run[]", max(len(runs), 1))
    keep = [array]
    for i, (address, data) in enumerate(runs):
        if data:
            buffer = ffi.from_buffer("unsigned char[]", data)
            keep.append(buffer)
            array[i].bytes = buffer
        array[i].address, array[i].n = address, len(data)
    return array, keep


def _image_runs(image: ImageLike) -> List[Run]:
    """(address, bytes-like) runs in address order, from an Image, a Result
    or an iterable of runs."""
    given: Any = image
    if isinstance(image, Image):
        return list(zip(image._starts, image._runs))
    if hasattr(image, "image") and isinstance(image.image, Image):
        return _image_runs(image.image)
    placed = Image()
    try:
        for address, data in given:
            placed.place(address, bytes(data))
    except IndexError as e:
        from ._errors import StateError
        raise StateError(str(e), int(lib.FLR_ERR_STATE)) from e
    return list(zip(placed._starts, placed._runs))


def _options(change: int = 0, crop: Optional[Tuple[int, int]] = None, overwrite: bool = False,
             skip_zeros: bool = False, only: Union[str, Iterable[str]] = (),
             remove: Union[str, Iterable[str]] = (),
             no_end_record: bool = False) -> Tuple[Any, List[Any]]:
    """flr_image_options with the reading's settings, and what the C side
    points to, kept."""
    options = new("flr_image_options")
    lib.flr_image_options_init_size(options, ffi.sizeof("flr_image_options"))
    options.change = change
    options.overwrite = bool(overwrite)
    options.skip_zeros = bool(skip_zeros)
    options.no_end_record = bool(no_end_record)
    if crop is not None:
        options.cropped = 1
        options.crop_low, options.crop_high = crop
    keep = []
    for field, patterns in (("only", only), ("removed", remove)):
        if isinstance(patterns, str):
            patterns = [patterns]
        if patterns:
            names = [ffi.new("char[]", os.fsencode(p)) for p in patterns]
            array = ffi.new("const char *[]", names)
            keep += [names, array]
            setattr(options, field, array)
            setattr(options, field + "_count", len(names))
    return options, keep


def release_options(options: Any, gap_fill: Optional[int] = None, pad_to: Optional[int] = None,
                    fill: Iterable[Fill] = (), align: Optional[Align] = None,
                    checksums: Checksums = (), symbols: Optional[Path] = None) -> List[Any]:
    """The release steps into options; what the C side points to, kept."""
    keep = []
    if gap_fill is not None:
        options.gap_fill = gap_fill
    if pad_to is not None:
        if pad_to == 0:
            raise ValueError("pad_to is an address from 1 to 2**32, not 0")
        options.pad_to = pad_to
    fills = list(fill)
    if fills:
        array = ffi.new("flr_fill[]", len(fills))
        for i, item in enumerate(fills):
            byte, low, high = item
            array[i].byte, array[i].low, array[i].high = byte, low, high
        keep.append(array)
        options.fills, options.fill_count = array, len(fills)
    if align is not None:
        unit, byte = (align, 0xFF) if isinstance(align, int) else align
        options.align, options.align_fill = unit, byte
    if isinstance(checksums, (str, bytes)):
        checksums = [checksums]
    texts = [ffi.new("char[]", c.encode() if isinstance(c, str) else bytes(c))
             for c in checksums]
    if texts:
        array = ffi.new("const char *[]", texts)
        keep += [texts, array]
        options.checksums, options.checksum_count = array, len(texts)
    if symbols is not None:
        name = ffi.new("char[]", path_bytes(os.fspath(symbols)))
        keep.append(name)
        options.symbols = name
    return keep


if TYPE_CHECKING:
    class _VerifiedFields(NamedTuple):
        matched: bool
        value: bytes
        stored: bytes
        low: int
        high: int
        dest: int
else:
    _VerifiedFields = named_tuple("Verified", "matched value stored low high dest")

_STEPS = ("gap_fill", "pad_to", "fill", "align", "checksums", "symbols")


def _steps_only(steps: Dict[str, Any], call: str) -> None:
    unknown = sorted(set(steps) - set(_STEPS))
    if unknown:
        raise TypeError("%s() got an unexpected keyword argument %r" % (call, unknown[0]))


def read_image(given: Source, format: Optional[str] = None, *, address: int = 0,
               change: int = 0, crop: Optional[Tuple[int, int]] = None,
               only: Union[str, Iterable[str]] = (), remove: Union[str, Iterable[str]] = (),
               no_end_record: bool = False) -> Image:
    """The image an Intel HEX, S-record, ELF or flat binary input places,
    read with the checks flrpack makes, as an Image (its start the input's
    start address, if it gives one). given is a path or content, by the
    package's one rule. Without format, ELF, Intel HEX and S-records are
    told apart by the content (never by the file's name) and anything
    else is refused; a flat binary needs format="binary" (loaded at
    address), and a record file format="flr" (refused at its first record
    error). change moves every address, crop=(low, high) keeps only input
    addresses low..high-1, only and remove choose ELF sections by fnmatch
    patterns, no_end_record takes an Intel HEX file that ends without its
    end-of-file record, as flr.pack does. A refusal is flr.InputError with
    the place, as flrpack says it:

        >>> image = flr.read_image(b":0201000001020A\\n:00000001FF\\n")
        Traceback (most recent call last):
        ...
        flr.InputError: (bytes):1:14: error: checksum is 0x0A, the record needs 0xFA
        >>> image = flr.read_image(b":020100000102FA\\n:00000001FF\\n")
        >>> image.runs
        [(256, b'\\x01\\x02')]
    """
    path, content = source(given)
    name = name_of(given, path)
    if format == "flr":
        from ._records import first_error, read
        result = read(content if content is not None else given)
        refused = first_error(result, result.name)
        if refused is not None:
            raise refused
        return result.image
    if format is None:
        format = sniff(_head(path, content))
        if format is None:
            shown = os.fsdecode(name)
            raise InputError("%s: neither ELF, Intel HEX nor S-records by its content: a flat "
                             "binary needs format=\"binary\", a record file format=\"flr\""
                             % shown, int(lib.FLR_ERR_INPUT), path=shown,
                             reason="neither ELF, Intel HEX nor S-records by its content: a "
                             "flat binary needs format=\"binary\", a record file "
                             "format=\"flr\"")
    options, keep = _options(change, crop, only=only, remove=remove,
                             no_end_record=no_end_record)
    options.format = format_number(format)
    options.address = address
    placed = Image()
    starts: List[int] = []

    def take(user: Any, at: int, data: Any, n: int) -> int:
        placed.place(at, ffi.buffer(data, n))
        return 0

    def start(user: Any, at: int) -> int:
        starts.append(int(at))
        return 0

    handlers = new("flr_handlers")
    handlers.bytes = take_callback = ffi.callback(
        "int(void *, uint32_t, const unsigned char *, size_t)", take)
    handlers.start = start_callback = ffi.callback("int(void *, uint32_t)", start)
    error = new("flr_error")
    c_name = ffi.new("char[]", name)
    fd, close = open_input(path, content)
    try:
        status = lib.flr_read_image_fd(fd, c_name, options, handlers, error)
    finally:
        close()
    del keep, take_callback, start_callback
    check_call(status, error, [name])
    placed.start = starts[0] if starts else None
    return placed


def release(image: ImageLike, steps: Dict[str, Any]) -> Image:
    """A new Image: image with the release steps applied by the library."""
    _steps_only(steps, "released")
    options, keep = _options()
    keep += release_options(options, **steps)
    runs = _image_runs(image)
    array, buffers = _runs_array(runs)
    out = Image(start=getattr(image, "start", None))

    def take(user: Any, at: int, data: Any, n: int) -> int:
        out.place(at, ffi.buffer(data, n))
        return 0

    handlers = new("flr_handlers")
    handlers.bytes = callback = ffi.callback(
        "int(void *, uint32_t, const unsigned char *, size_t)", take)
    error = new("flr_error")
    status = lib.flr_release_runs(array, len(runs), options, handlers, error)
    del callback, keep, buffers
    check_call(status, error)
    return out


def write_file(path: Path, data: Content) -> None:
    """data as the file at path, replaced whole through a temporary name in
    its directory, so that no reader sees half of it."""
    name = os.fsdecode(path)
    directory = os.path.dirname(name) or "."
    temp = os.path.join(directory, ".%s.%s" % (os.path.basename(name), os.urandom(4).hex()))
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0),
                     0o666)
    except OSError as e:
        raise failure(int(lib.FLR_ERR_IO), "open(%s): %s" % (temp, e.strerror), e.errno,
                      [temp]) from e
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.close(fd)
        fd = -1
        os.replace(temp, name)
    except OSError as e:
        if fd != -1:
            os.close(fd)
        os.unlink(temp)
        raise failure(int(lib.FLR_ERR_IO), "write(%s): %s" % (name, e.strerror), e.errno,
                      [name]) from e


def write(image: ImageLike, path: Optional[Path] = None, comment: Optional[str] = None,
          **steps: Any) -> Optional[bytes]:
    """A record file made from an image (an Image, a Result or (address,
    bytes) runs), byte for byte as flrpack writes it: comment (or none)
    its first line after ";image ". Returns the bytes, or writes them to
    path (replaced whole). The release steps (flr.pack's keywords) come
    first; a byte beyond 0xFFFFFF that does not run on from the bytes
    below it is refused, as no address record reaches it.

        >>> flr.write(flr.Image([(0x1000, b"\\x01\\x02\\x03\\x0a\\xff")]), comment="five bytes")
        b';image five bytes\\n[A001000BD\\n[D\\x85\\x81\\x88\\xb0\\x80\\x8a\\xbc\\x8f\\x80B2\\n[C0000010F\\nX\\n'
    """
    _steps_only(steps, "write")
    if steps:
        image = release(image, steps)
    runs = _image_runs(image)
    write_call, out = writer()
    text = ffi.new("char[]", comment.encode()) if comment is not None else ffi.NULL
    w = lib.flr_writer_new(text, write_call, ffi.NULL)
    if w == ffi.NULL:
        raise MemoryError("out of memory for a record file writer")
    error = new("flr_error")
    try:
        for address, data in runs:
            buffer = ffi.from_buffer("unsigned char[]", data)
            check_call(lib.flr_writer_bytes(w, address, buffer, len(data), error), error)
        check_call(lib.flr_writer_finish(w, error), error)
    finally:
        lib.flr_writer_free(w)
    if path is None:
        return bytes(out)
    write_file(path, out)
    return None


def write_hex(image: ImageLike, format: str = "ihex", header: Optional[str] = None,
              start: Optional[int] = None) -> bytes:
    """An image (an Image, or (address, bytes) runs) as Intel HEX ("ihex")
    or S-records ("srec"), as bytes; header is an S-record file's S0 text,
    and start the start address the file ends with (flrcheck's --start):
    an Intel HEX start record (type 03 up to 0xFFFFF, else 05), or the S9,
    S8 or S7 record's address. Without it Intel HEX has no start record and
    the S-records end with address 0.

        >>> flr.write_hex([(0, b"\\xAA")], "srec", header="boot", start=0)
        b'S0070000626F6F7444\\nS1040000AA51\\nS5030001FB\\nS9030000FC\\n'
    """
    runs = _image_runs(image)
    if format not in ("ihex", "srec"):
        raise ValueError("format must be ihex or srec, not %r" % (format,))
    highest = min(max((a + len(d) - 1 for a, d in runs if d), default=0), 0xFFFFFFFF)
    write_call, out = writer()
    text = ffi.new("char[]", header.encode()) if header is not None else ffi.NULL
    w = lib.flr_hex_writer_new(format_number(format), text, highest, write_call, ffi.NULL)
    if w == ffi.NULL:
        raise MemoryError("out of memory for a hex writer")
    error = new("flr_error")
    try:
        if start is not None:
            check_call(lib.flr_hex_writer_start(w, start, error), error)
        for address, data in runs:
            buffer = ffi.from_buffer("unsigned char[]", data)
            check_call(lib.flr_hex_writer_bytes(w, address, buffer, len(data), error), error)
        check_call(lib.flr_hex_writer_finish(w, error), error)
    finally:
        lib.flr_hex_writer_free(w)
    return bytes(out)


def pack(inputs: Union[Source, Tuple[Any, ...], Iterable[Union[Source, Tuple[Any, ...]]]],
         format: str = "binary", change: int = 0, crop: Optional[Tuple[int, int]] = None,
         overwrite: bool = False, skip_zeros: bool = False,
         only: Union[str, Iterable[str]] = (), remove: Union[str, Iterable[str]] = (),
         no_end_record: bool = False, gap_fill: Optional[int] = None,
         pad_to: Optional[int] = None, fill: Iterable[Fill] = (),
         align: Optional[Align] = None, checksums: Checksums = (),
         symbols: Optional[Path] = None) -> bytes:
    """A record file, as bytes, made from one input or a list of them, as
    flrpack makes it. An input is a source by the package's one rule (a
    path, or content: bytes, bytearray, memoryview or a binary file
    object), or (source, address) for a flat binary loaded at address, or
    (source, format) or (source, format, address) to give its format;
    format is that of the others. Content is named "(bytes)" in messages
    and in the record file's opening comment, a file object by its name.
    change is added to every address, crop=(low, high) packs only low <=
    address < high, overwrite lets a later byte win over an earlier one
    with another value, skip_zeros leaves long zero runs to a loader that
    fills gaps with zeros, only and remove choose ELF sections by fnmatch
    patterns, and no_end_record takes an Intel HEX input that ends without
    its end-of-file record when its last line is whole (flrpack's
    --no-end-record; by default such a file, which looks as a cut one
    does, is refused).

    The release steps come after the crop and the change, in flrpack's
    order whatever the order of the keywords: fill, a list of (byte, low,
    high) ranges whose addresses no input gives become byte; gap_fill, a
    byte for every address between the lowest and the highest byte given;
    pad_to, an address the image runs on to (pad_to - 1) with the gap_fill
    byte, or 0; align, N or (N, byte), each block rounded out to a multiple
    of N with byte (0xFF by default); then checksums, a list of flrpack's
    --checksum texts, "ALGORITHM:LOW,HIGH@DEST[:be|:le]", each computed
    and stored in the order given, whose symbols are those of the ELF file
    at the path symbols, or of the first ELF input:

        >>> flr.pack((b"123456789", 0), gap_fill=0xFF, pad_to=16,
        ...          checksums=["crc-32/iso-hdlc:0,9@12"]).splitlines()[0]
        b';image (bytes), 9 bytes at 0x000000'

    Before 1.1 a bytes input was a path; it is content now, as in flr.read.
    """
    items: Any = inputs
    if is_source(inputs) or isinstance(inputs, tuple):
        items = [inputs]
    elif not hasattr(inputs, "__iter__"):
        source(inputs)     # says why it is none
    given: List[Tuple[Optional[bytes], Optional[bytes], bytes, int, int]] = []
    for item in items:
        src, fmt, address = item, format, 0
        if isinstance(item, tuple):
            src = item[0]
            for part in item[1:]:
                if isinstance(part, str):
                    fmt = part
                else:
                    address = part
        if not is_source(src):
            source(src)     # says why not
        path, content = source(src)
        given.append((path, content, name_of(src, path), format_number(fmt), address))
    if not given:
        raise ValueError("no input to pack")
    options, keep = _options(change, crop, overwrite, skip_zeros, only, remove, no_end_record)
    keep += release_options(options, gap_fill, pad_to, fill, align, checksums, symbols)
    write_call, out = writer()
    error = new("flr_error")
    opened: List[Tuple[int, Callable[[], None]]] = []
    try:
        for path, content, _, _, _ in given:
            opened.append(open_input(path, content))
        names = [ffi.new("char[]", name) for _, _, name, _, _ in given]
        if len(given) == 1:
            options.format = given[0][3]
            options.address = given[0][4]
            status = lib.flr_pack_fd(opened[0][0], names[0], options, write_call, ffi.NULL,
                                     error)
        else:
            array = ffi.new("flr_input[]", len(given))
            for i, ((fd, _), name, item) in enumerate(zip(opened, names, given)):
                array[i].size = ffi.sizeof("flr_input")
                array[i].fd = fd
                array[i].name = name
                array[i].format = item[3]
                array[i].address = item[4]
            status = lib.flr_pack_inputs(array, len(given), options, write_call, ffi.NULL,
                                         error)
    finally:
        for _, close in opened:
            close()
    check_call(status, error, [name for _, _, name, _, _ in given])
    return bytes(out)


class Verified(_VerifiedFields):
    """What flr.verify found: matched (a bool), value (the bytes computed,
    as DEST would hold them), stored (the bytes DEST holds), and the range
    low..high-1 and dest."""

    __slots__ = ()


def verify(image: Union[Source, ImageLike], check: str) -> Verified:
    """A stored value checked, as flrcheck --verify checks it: check is
    "ALGORITHM:LOW,HIGH@DEST[:be|:le]" with numbers (no symbols), image a
    record file as flr.read takes it (a path or content), a Result or an
    Image, or (address, bytes) runs. Returns a Verified; flr.InputError
    when the range or DEST holds a byte the image does not place.

        >>> image = [(0, b"123456789"), (12, bytes.fromhex("2639f4cb"))]
        >>> flr.verify(image, "crc-32/iso-hdlc:0,9@12").matched
        True
    """
    given: Any = image
    if is_source(image) and not isinstance(image, (list, tuple)):
        from ._records import read
        given = read(given).image
    runs = _image_runs(given)
    array, keep = _runs_array(runs)
    result = new("flr_value")
    error = new("flr_error")
    text = ffi.new("char[]", check.encode())
    status = lib.flr_check_value(text, array, len(runs), result, error)
    del keep
    check_call(status, error)
    n = int(result.length)
    return Verified(bool(result.matched), bytes(result.value[0:n]), bytes(result.stored[0:n]),
                    int(result.low), int(result.high), int(result.dest))
