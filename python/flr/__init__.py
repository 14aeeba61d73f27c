"""Firmware record files, read and checked as flrload reads them, and made
from the images toolchains emit: the flr library (libflr.so.1) for Python.

    import flr
    result = flr.read("app.flr")
    for block in result.blocks:
        print(hex(block.address), block.length)

flr.read gives a file's blocks, diagnostics, summary and image at once;
flr.Reader takes a file in pieces and calls back as they are read;
flr.pack makes a record file from flat binaries, Intel HEX, S-records or
ELF, with the release steps (fills, padding, alignment, stored CRCs and
checksums); flr.verify checks a stored value; flr.write_hex writes an
image as Intel HEX or S-records. A failure
raises flr.Error with the library's message, status and errno.

One rule holds for every source the package reads: a str or os.PathLike
is a path (one with a NUL in it is refused with ValueError, as open()
refuses it); bytes, bytearray and memoryview are the content itself; a
file object open in binary mode is read to its end. Anything else is a
TypeError. A Reader is used by one thread at a time; separate Readers,
and the functions, may run in parallel.

The library is loaded from the path in the environment variable
FLR_LIBRARY if it is set; else, for a package that cmake --install or the
python3-flr package put in place, the libflr.so.1 installed beside it
under the same prefix; else from where the system's dynamic linker finds
libflr.so.1 (a package installed by pip).
"""
import bisect
import os
import tempfile
import threading
from collections import namedtuple

import cffi

from ._declarations import DECLARATIONS

__all__ = ["Block", "Diagnostic", "Error", "Image", "Reader", "Result", "Summary", "Verified",
           "pack", "read", "verify", "version", "write_hex"]



def _library_path():
    """The library to load: FLR_LIBRARY, the one installed with this
    package, or the dynamic linker's."""
    given = os.environ.get("FLR_LIBRARY")
    if given:
        return given
    try:
        from ._library import RELATIVE_PATH
    except ImportError:
        return "libflr.so.1"
    path = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         RELATIVE_PATH))
    return path if os.path.exists(path) else "libflr.so.1"


_ffi = cffi.FFI()
_ffi.cdef(DECLARATIONS)
_lib = _ffi.dlopen(_library_path())

_FORMATS = {"binary": _lib.FLR_FORMAT_BINARY, "ihex": _lib.FLR_FORMAT_IHEX,
            "srec": _lib.FLR_FORMAT_SREC, "elf": _lib.FLR_FORMAT_ELF}

Block = namedtuple("Block", "line address length data_sum checks_passed checks_failed")
Block.__doc__ = """A block: the bytes from one address record to the next (line 0 for
bytes before any), where it starts, how many bytes it placed, their sum
and its check records matched and failed."""
Diagnostic = namedtuple("Diagnostic", "line column kind code message")
Diagnostic.__doc__ = """A fault ("error") or a note ("note") at a line and column (from 1),
with its code ("record_checksum", ...) and the message flrcheck prints."""
Summary = namedtuple("Summary", "errors notes image_length end_mark_line comment_lines records")
Summary.__doc__ = """A whole file: errors and notes counted, the image's length (one past
its highest byte), the end mark's line (0: none), comment lines, records."""


class Error(Exception):
    """A call of the library that failed: the message, the library's status
    (a negative number, flr_status in flr.h) and the errno of a failed
    system call (0 for none)."""

    def __init__(self, message, status, errno=0):
        super().__init__(message)
        self.message = message
        self.status = status
        self.errno = errno


def version():
    """The loaded library's version, "MAJOR.MINOR.PATCH"."""
    return _ffi.string(_lib.flr_version()).decode()


def _new(type_name):
    """A struct with its size set, every other field zero."""
    struct = _ffi.new(type_name + " *")
    struct.size = _ffi.sizeof(type_name)
    return struct


def _raise(status, error):
    raise Error(_ffi.string(error.message).decode("utf-8", "replace"), int(status),
                int(error.sys_errno))


class Image:
    """The bytes placed, as flrload's image holds them: a later byte at an
    address wins. runs is a list of (address, bytes) in address order, each
    as long as the bytes run on, none touching the next."""

    def __init__(self, runs=()):
        self._starts = []
        self._runs = []
        for address, data in runs:
            self.place(address, data)

    def place(self, address, data):
        """data placed from address on, over whatever was there."""
        if not data:
            return
        end = address + len(data)
        starts, runs = self._starts, self._runs
        i = bisect.bisect_right(starts, address)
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

    @property
    def runs(self):
        return [(s, bytes(r)) for s, r in zip(self._starts, self._runs)]

    def __len__(self):
        """The number of bytes placed."""
        return sum(len(r) for r in self._runs)

    def __eq__(self, other):
        return isinstance(other, Image) and self.runs == other.runs

    def to_bytes(self, start=None, fill=0):
        """The image as one string of bytes from start (None: its lowest
        address) to one past its highest byte, gaps filled with fill.
        to_bytes(0) is what flrload leaves in out.bin."""
        if not self._runs:
            return b""
        if start is None:
            start = self._starts[0]
        end = self._starts[-1] + len(self._runs[-1])
        out = bytearray([fill]) * max(0, end - start)
        for s, r in zip(self._starts, self._runs):
            lo = max(s, start)
            if lo < s + len(r):
                out[lo - start:s + len(r) - start] = r[lo - s:]
        return bytes(out)


Result = namedtuple("Result", "blocks diagnostics summary image")
Result.__doc__ = """What flr.read found: lists of Block and Diagnostic, the Summary,
and the Image."""


class Reader:
    """A record file fed in pieces of any size, with callbacks called as the
    pieces are read: on_bytes(address, data), on_diagnostic(Diagnostic),
    on_block(Block), each optional. A callback whose result is True (the
    object True itself, not any true value: a write's byte count goes on)
    stops the reading (stopped is then True, and none is called again);
    one that raises makes feed or finish raise that same exception, with
    its own traceback, and every later feed or finish raises flr.Error.
    Every byte that the pieces fed so far have placed has reached on_bytes
    before feed returns.

    A callback must not feed, finish or close the Reader that called it:
    each raises flr.Error (status FLR_ERR_STATE) there. One Reader is used
    by one thread at a time; a second thread's call while one runs raises
    flr.Error. Separate Readers share nothing and may run in parallel."""

    def __init__(self, on_bytes=None, on_diagnostic=None, on_block=None):
        self._reader = None
        self._callbacks = (on_bytes, on_diagnostic, on_block)
        self._exception = None
        self._raised = None         # what a callback raised: the reading ended there
        self._lock = threading.Lock()
        self._owner = None          # the thread in a call of the library
        self.stopped = False
        handlers = _new("flr_handlers")
        keep = []
        if on_bytes is not None:
            keep.append(_ffi.callback("int(void *, uint32_t, const unsigned char *, size_t)",
                                      self._bytes, onerror=self._failed))
            handlers.bytes = keep[-1]
        if on_diagnostic is not None:
            keep.append(_ffi.callback("int(void *, const flr_diagnostic *)", self._diagnostic,
                                      onerror=self._failed))
            handlers.diagnostic = keep[-1]
        if on_block is not None:
            keep.append(_ffi.callback("int(void *, const flr_block *)", self._block,
                                      onerror=self._failed))
            handlers.block = keep[-1]
        self._keep = keep
        self._handlers = handlers
        self._reader = _lib.flr_reader_new(handlers)
        if self._reader == _ffi.NULL:
            self._reader = None
            raise MemoryError("out of memory for a reader")

    def _failed(self, exception, value, traceback):
        self._exception = value.with_traceback(traceback)
        return 1

    def _bytes(self, user, address, data, n):
        return 1 if self._callbacks[0](int(address), _ffi.buffer(data, n)[:]) is True else 0

    def _diagnostic(self, user, d):
        return 1 if self._callbacks[1](_diagnostic(d)) is True else 0

    def _block(self, user, b):
        return 1 if self._callbacks[2](_block(b)) is True else 0

    def _enter(self, call, after_raise=False):
        """The Reader taken for one call of the library, or flr.Error; a
        call after a callback raised only with after_raise."""
        if not self._lock.acquire(blocking=False):
            if self._owner == threading.get_ident():
                why = "%s() called from one of this Reader's own callbacks" % call
            else:
                why = ("%s() called while another thread uses this Reader: give each "
                       "thread a Reader of its own" % call)
            raise Error(why, int(_lib.FLR_ERR_STATE))
        self._owner = threading.get_ident()
        if self._reader is None:
            self._leave()
            raise ValueError("the reader is closed")
        if self._raised is not None and not after_raise:
            self._leave()
            raise Error("a callback raised %r earlier: the reading ended there" %
                        (self._raised,), int(_lib.FLR_ERR_STATE))

    def _leave(self):
        self._owner = None
        self._lock.release()

    def _check(self, status, error):
        if self._exception is not None:
            exception, self._exception = self._exception, None
            self._raised = exception
            raise exception
        if status == _lib.FLR_STOPPED:
            self.stopped = True
        elif status != _lib.FLR_OK:
            _raise(status, error)

    def feed(self, data):
        """The file's next bytes (bytes, bytearray or memoryview)."""
        data = bytes(data)
        self._enter("feed")
        try:
            error = _new("flr_error")
            self._check(_lib.flr_reader_feed(self._reader, data, len(data), error), error)
        finally:
            self._leave()

    def finish(self):
        """The end of the file: the last block and what only the end can
        tell are reported, and the file's Summary returned."""
        self._enter("finish")
        try:
            summary = _new("flr_summary")
            error = _new("flr_error")
            self._check(_lib.flr_reader_finish(self._reader, summary, error), error)
            return _summary(summary)
        finally:
            self._leave()

    def _read_path(self, path):
        """A whole file by its path (as bytes), through this reader's
        callbacks."""
        self._enter("read")
        try:
            summary = _new("flr_summary")
            error = _new("flr_error")
            name = _ffi.new("char[]", path)
            self._check(_lib.flr_read_path(name, self._handlers, summary, error), error)
            return _summary(summary)
        finally:
            self._leave()

    def close(self):
        """Frees the reader; feed and finish raise ValueError after it."""
        if self._reader is None:
            return
        self._enter("close", after_raise=True)
        try:
            _lib.flr_reader_free(self._reader)
            self._reader = None
        finally:
            self._leave()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_reader", None) is not None:
            _lib.flr_reader_free(self._reader)
            self._reader = None


def _diagnostic(d):
    code = _lib.flr_code_name(d.code)
    return Diagnostic(int(d.line), int(d.column),
                      "error" if d.kind == _lib.FLR_DIAG_ERROR else "note",
                      _ffi.string(code).decode() if code != _ffi.NULL else None,
                      _ffi.string(d.message).decode("utf-8", "replace"))


def _block(b):
    return Block(int(b.line), int(b.address), int(b.length), int(b.data_sum),
                 int(b.checks_passed), int(b.checks_failed))


def _summary(s):
    return Summary(int(s.errors), int(s.notes), int(s.image_length), int(s.end_mark_line),
                   int(s.comment_lines), int(s.records))


_CONTENT = (bytes, bytearray, memoryview)


def _path(path):
    """A path as the library takes it: bytes, refused with a NUL in it as
    open() refuses it."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte in the path %r" % (path,))
    return name


def _source(source):
    """What a source is, by the package's one rule: (path, None) for a str
    or os.PathLike, (None, content) for bytes, bytearray, memoryview or a
    file object's read(); TypeError for anything else."""
    if isinstance(source, (str, os.PathLike)):
        return _path(os.fspath(source)), None
    if isinstance(source, _CONTENT):
        return None, bytes(source)
    read = getattr(source, "read", None)
    if callable(read):
        content = read()
        if not isinstance(content, _CONTENT):
            raise TypeError("a file object is read as bytes: open it in binary mode (its "
                            "read() gave %s)" % type(content).__name__)
        return None, bytes(content)
    raise TypeError("a source is a path (str or os.PathLike), content (bytes, bytearray or "
                    "memoryview) or a file object open for reading in binary mode, not %s" %
                    type(source).__name__)


def _is_source(item):
    return (isinstance(item, (str, os.PathLike) + _CONTENT) or
            callable(getattr(item, "read", None)))


def read(source):
    """A record file, as a Result: its blocks, diagnostics, summary and
    image. source is a path (str or os.PathLike), the file's content
    (bytes, bytearray or memoryview), or a file object open for reading in
    binary mode, which is read to its end; the same rule holds throughout
    the package. A path with a NUL in it is refused with ValueError."""
    path, content = _source(source)
    blocks, diagnostics, image = [], [], Image()
    with Reader(image.place, diagnostics.append, blocks.append) as reader:
        if content is not None:
            reader.feed(content)
            summary = reader.finish()
        else:
            summary = reader._read_path(path)
    return Result(blocks, diagnostics, summary, image)


def _writer():
    """A write function gathering what it is given, and the bytes gathered."""
    out = bytearray()

    def write(user, data, n):
        out.extend(_ffi.buffer(data, n))
        return 0

    return _ffi.callback("int(void *, const unsigned char *, size_t)", write), out


def _format(name):
    try:
        return _FORMATS[name]
    except KeyError:
        raise ValueError("format must be one of %s, not %r" % (", ".join(_FORMATS), name))


def pack(inputs, format="binary", change=0, crop=None, overwrite=False, skip_zeros=False,
         only=(), remove=(), no_end_record=False, gap_fill=None, pad_to=None, fill=(),
         align=None, checksums=(), symbols=None):
    """A record file, as bytes, made from one input or a list of them, as
    flrpack makes it. An input is a source as flr.read takes it (a path, or
    content: bytes, bytearray, memoryview or a binary file object), or
    (source, address) for a flat binary loaded at address, or (source,
    format) or (source, format, address) to give its format; format is that
    of the others. Content is named "(bytes)" in messages and in the record
    file's opening comment, a file object by its name. change is added to
    every address, crop=(low, high) packs only low <= address < high,
    overwrite lets a later byte win over an earlier one with another value,
    skip_zeros leaves long zero runs to a loader that fills gaps with zeros,
    only and remove choose ELF sections by fnmatch patterns, and
    no_end_record takes an Intel HEX input that ends without its
    end-of-file record when its last line is whole (flrpack's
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

        flr.pack(("app.bin", 0), gap_fill=0xFF, pad_to=0x4000,
                 checksums=["crc-32/iso-hdlc:0,0x3FFC@0x3FFC"])

    Before 1.1 a bytes input was a path; it is content now, as in flr.read.
    """
    if _is_source(inputs) or isinstance(inputs, tuple):
        inputs = [inputs]
    elif not hasattr(inputs, "__iter__"):
        _source(inputs)     # says why it is none
    given = []
    for item in inputs:
        source, fmt, address = item, format, 0
        if isinstance(item, tuple):
            source = item[0]
            for part in item[1:]:
                if isinstance(part, str):
                    fmt = part
                else:
                    address = part
        if not _is_source(source):
            _source(source)     # says why not
        name = None
        if not isinstance(source, (str, os.PathLike) + _CONTENT):
            name = getattr(source, "name", None)
            name = _path(name) if isinstance(name, str) else b"(file)"
        path, content = _source(source)
        given.append((path, content, name or path or b"(bytes)", _format(fmt), address))
    if not given:
        raise ValueError("no input to pack")
    options = _new("flr_image_options")
    _lib.flr_image_options_init_size(options, _ffi.sizeof("flr_image_options"))
    options.change = change
    options.overwrite = bool(overwrite)
    options.skip_zeros = bool(skip_zeros)
    options.no_end_record = bool(no_end_record)
    if crop is not None:
        options.cropped = 1
        options.crop_low, options.crop_high = crop
    keep = _release_options(options, gap_fill, pad_to, fill, align, checksums, symbols)
    for field, patterns in (("only", only), ("removed", remove)):
        if patterns:
            names = [_ffi.new("char[]", os.fsencode(p)) for p in patterns]
            array = _ffi.new("const char *[]", names)
            keep += [names, array]
            setattr(options, field, array)
            setattr(options, field + "_count", len(names))
    write, out = _writer()
    error = _new("flr_error")
    files, spools = [], []
    try:
        for path, content, _, _, _ in given:
            if content is not None:
                # The library reads an input more than once, from a file.
                spool = tempfile.TemporaryFile()
                spools.append(spool)
                spool.write(content)
                spool.flush()
                spool.seek(0)
                files.append(spool.fileno())
                continue
            try:
                files.append(os.open(path, os.O_RDONLY))
            except OSError as e:
                raise Error("open(%s): %s" % (os.fsdecode(path), e.strerror), _lib.FLR_ERR_IO,
                            e.errno) from e
        names = [_ffi.new("char[]", name) for _, _, name, _, _ in given]
        if len(given) == 1:
            options.format = given[0][3]
            options.address = given[0][4]
            status = _lib.flr_pack_fd(files[0], names[0], options, write, _ffi.NULL, error)
        else:
            array = _ffi.new("flr_input[]", len(given))
            for i, (fd, name, item) in enumerate(zip(files, names, given)):
                array[i].size = _ffi.sizeof("flr_input")
                array[i].fd = fd
                array[i].name = name
                array[i].format = item[3]
                array[i].address = item[4]
            status = _lib.flr_pack_inputs(array, len(given), options, write, _ffi.NULL, error)
    finally:
        for fd, (_, content, _, _, _) in zip(files, given):
            if content is None:
                os.close(fd)
        for spool in spools:
            spool.close()
    if status != _lib.FLR_OK:
        _raise(status, error)
    return bytes(out)


def _release_options(options, gap_fill, pad_to, fill, align, checksums, symbols):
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
        array = _ffi.new("flr_fill[]", len(fills))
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
    texts = [_ffi.new("char[]", c.encode() if isinstance(c, str) else bytes(c))
             for c in checksums]
    if texts:
        array = _ffi.new("const char *[]", texts)
        keep += [texts, array]
        options.checksums, options.checksum_count = array, len(texts)
    if symbols is not None:
        name = _ffi.new("char[]", _path(os.fspath(symbols)))
        keep.append(name)
        options.symbols = name
    return keep


Verified = namedtuple("Verified", "matched value stored low high dest")
Verified.__doc__ = """What flr.verify found: matched (a bool), value (the bytes computed,
as DEST would hold them), stored (the bytes DEST holds), and the range
low..high-1 and dest."""


def verify(image, check):
    """A stored value checked, as flrcheck --verify checks it: check is
    "ALGORITHM:LOW,HIGH@DEST[:be|:le]" with numbers (no symbols), image a
    record file as flr.read takes it (a path or content), a Result or an
    Image, or (address, bytes) runs. Returns a Verified; flr.Error when
    the range or DEST holds a byte the image does not place.

        >>> image = [(0, b"123456789"), (12, bytes.fromhex("2639f4cb"))]
        >>> flr.verify(image, "crc-32/iso-hdlc:0,9@12").matched
        True
    """
    if isinstance(image, Result):
        image = image.image
    if isinstance(image, Image):
        runs = image.runs
    elif _is_source(image) and not isinstance(image, (list, tuple)):
        runs = read(image).image.runs
    else:
        runs = list(image)
    array = _ffi.new("flr_run[]", max(len(runs), 1))
    datas = []
    for i, (address, data) in enumerate(runs):
        data = bytes(data)
        buffer = _ffi.new("unsigned char[]", data) if data else _ffi.NULL
        datas.append(buffer)
        array[i].address, array[i].bytes, array[i].n = address, buffer, len(data)
    result = _new("flr_value")
    error = _new("flr_error")
    text = _ffi.new("char[]", check.encode())
    status = _lib.flr_check_value(text, array, len(runs), result, error)
    if status != _lib.FLR_OK:
        _raise(status, error)
    n = int(result.length)
    return Verified(bool(result.matched), bytes(result.value[0:n]), bytes(result.stored[0:n]),
                    int(result.low), int(result.high), int(result.dest))


def write_hex(image, format="ihex", header=None, start=None):
    """An image (an Image, or (address, bytes) runs) as Intel HEX ("ihex")
    or S-records ("srec"), as bytes; header is an S-record file's S0 text,
    and start the start address the file ends with (flrcheck's --start):
    an Intel HEX start record (type 03 up to 0xFFFFF, else 05), or the S9,
    S8 or S7 record's address. Without it Intel HEX has no start record and
    the S-records end with address 0."""
    runs = image.runs if isinstance(image, Image) else list(image)
    if format not in ("ihex", "srec"):
        raise ValueError("format must be ihex or srec, not %r" % (format,))
    # A run past 4 GiB is the writer's to refuse, as flr.Error.
    highest = min(max((a + len(d) - 1 for a, d in runs if d), default=0), 0xFFFFFFFF)
    write, out = _writer()
    text = _ffi.new("char[]", header.encode()) if header is not None else _ffi.NULL
    writer = _lib.flr_hex_writer_new(_FORMATS[format], text, highest, write, _ffi.NULL)
    if writer == _ffi.NULL:
        raise MemoryError("out of memory for a hex writer")
    error = _new("flr_error")
    try:
        if start is not None:
            status = _lib.flr_hex_writer_start(writer, start, error)
            if status != _lib.FLR_OK:
                _raise(status, error)
        for address, data in runs:
            data = bytes(data)
            status = _lib.flr_hex_writer_bytes(writer, address, data, len(data), error)
            if status != _lib.FLR_OK:
                _raise(status, error)
        status = _lib.flr_hex_writer_finish(writer, error)
        if status != _lib.FLR_OK:
            _raise(status, error)
    finally:
        _lib.flr_hex_writer_free(writer)
    return bytes(out)


from ._reports import (BlockInfo, Comparison, Difference, Info,  # noqa: E402
                       RegionUse, differences as _differences, figures as _figures)


def _runs_of(image):
    """(address, bytes) runs in address order, from what verify takes."""
    if isinstance(image, Result):
        image = image.image
    if isinstance(image, Image):
        return image.runs
    if _is_source(image) and not isinstance(image, (list, tuple)):
        return read(image).image.runs
    placed = Image()
    for address, data in image:
        placed.place(address, bytes(data))
    return placed.runs


def info(image, regions=(), start=None):
    """What an image holds, as flrcheck --info says it: an Info with each
    block's and the whole image's CRC-32 and SHA-256, the bytes placed
    against the span, start as given (a record file carries none), and
    for each (name, low, high) region its use, with the runs outside them
    all. image is what flr.verify takes.

        >>> print(flr.info([(0x100, b"123456789")], regions=[("flash", 0, 0x200)]))
        block 0x00000100..0x00000108: 9 bytes, CRC-32 0xCBF43926, SHA-256 15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225
        image 0x00000100..0x00000108: 9 of 9 bytes placed (100.0%), 1 block, CRC-32 0xCBF43926, SHA-256 15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225
        region flash 0x00000000..0x000001FF: 9 bytes used, 503 free (1.7% used)
    """
    return _figures(_runs_of(image), list(regions), start)


def _read_other(path, format, change):
    """The bytes an Intel HEX, S-record, ELF or flat binary file places,
    read by the library's readers (moved by change) into an Image."""
    placed = Image()

    def take(user, address, data, n):
        placed.place(address, bytes(_ffi.buffer(data, n)))
        return 0

    callback = _ffi.callback("int(void *, uint32_t, const unsigned char *, size_t)", take)
    handlers = _new("flr_handlers")
    handlers.bytes = callback
    options = _new("flr_image_options")
    _lib.flr_image_options_init_size(options, _ffi.sizeof("flr_image_options"))
    options.format = _format(format)
    options.change = change
    error = _new("flr_error")
    name = _path(path)
    fd = os.open(name, os.O_RDONLY)
    try:
        status = _lib.flr_read_image_fd(fd, name, options, handlers, error)
    finally:
        os.close(fd)
    if status != _lib.FLR_OK:
        _raise(status, error)
    return placed


def compare(image, ref, format="flr", change=0, symbols=None):
    """Where image differs from ref, as flrcheck --compare -I FORMAT says
    it: a Comparison of the ranges that differ, byte by byte where either
    places one. ref is a record file (format "flr", as flr.read takes it)
    or a path in "ihex", "srec", "elf" or "binary" (at 0), its addresses
    moved by change as flrpack moves them. Each range is named by the
    function or object and section it lies in, from symbols (an ELF file's
    path) or from ref itself when it is ELF, moved by change too.

        >>> flr.compare([(0, b"abcd")], [(0, b"abXd")]).ranges[0].address
        2
    """
    runs = _runs_of(image)
    if format == "flr":
        ref_runs = _runs_of(ref)
    else:
        path, content = _source(ref)
        if path is None:
            raise TypeError("a ref in %s must be a path" % (format,))
        ref_runs = _read_other(os.fsdecode(path), format, change).runs
    if symbols is None and format == "elf":
        symbols = ref
    if symbols is None:
        return Comparison(_differences(runs, ref_runs))
    error = _new("flr_error")
    table = _lib.flr_symbols_open(_path(symbols), error)
    if table == _ffi.NULL:
        _raise(_lib.FLR_ERR_INPUT, error)
    try:
        symbol, offset, section = (_ffi.new("const char **"), _ffi.new("uint64_t *"),
                                   _ffi.new("const char **"))

        def name_at(address):
            _lib.flr_symbols_find(table, (address - change) & 0xFFFFFFFFFFFFFFFF, symbol, offset,
                                  section)
            s = _ffi.string(symbol[0]).decode("utf-8", "replace") if symbol[0] != _ffi.NULL else None
            c = _ffi.string(section[0]).decode("utf-8", "replace") if section[0] != _ffi.NULL else None
            return s, int(offset[0]) if s is not None else None, c

        return Comparison(_differences(runs, ref_runs, name_at))
    finally:
        _lib.flr_symbols_free(table)
