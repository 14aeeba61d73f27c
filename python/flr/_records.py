"""Record files read as flrload reads them: flr.read, flr.Reader and what
they report, in the library's words."""
from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Iterable, List, NamedTuple, Optional, Tuple, Union

    from ._types import Content, Source

import _thread
from ._tuples import named_tuple

from ._errors import raise_error
from ._image import Image
from ._native import ffi, lib, new, text
from ._sources import name_of, source

if TYPE_CHECKING:
    class _BlockFields(NamedTuple):
        line: int
        address: int
        length: int
        data_sum: int
        checks_passed: int
        checks_failed: int

    class _DiagnosticFields(NamedTuple):
        line: int
        column: int
        kind: str
        code: Optional[str]
        message: str

    class _SummaryFields(NamedTuple):
        errors: int
        notes: int
        image_length: int
        end_mark_line: int
        comment_lines: int
        records: int

    class _ResultFields(NamedTuple):
        blocks: List[Block]
        diagnostics: List[Diagnostic]
        summary: Summary
        image: Image
else:
    _BlockFields = named_tuple("Block", "line address length data_sum checks_passed checks_failed")
    _DiagnosticFields = named_tuple("Diagnostic", "line column kind code message")
    _SummaryFields = named_tuple("Summary",
                                 "errors notes image_length end_mark_line comment_lines records")
    _ResultFields = named_tuple("Result", "blocks diagnostics summary image")


def report_line(format_call: Any, file: Any, struct: Any) -> bytes:
    """One of the library's report lines (format_call, flr_format_block
    say) for struct, about file (a C string), as the library words it."""
    n = format_call(file, struct, ffi.NULL, 0)
    buf = ffi.new("char[]", n + 1)
    format_call(file, struct, buf, n + 1)
    return bytes(ffi.buffer(buf, n))


def _line(format_call: Any, name: str, struct: Any) -> str:
    """The same about the file name, as str."""
    file = ffi.new("char[]", name.encode("utf-8", "surrogateescape"))
    return report_line(format_call, file, struct).decode("utf-8", "replace")


class Block(_BlockFields):
    """A block: the bytes from one address record to the next (line 0 for
    bytes before any), where it starts, how many bytes it placed, their sum
    and its check records matched and failed."""

    __slots__ = ()

    def format(self, file: str) -> str:
        """The line flrcheck prints for it, in file."""
        b = new("flr_block")
        b.line, b.address, b.length, b.data_sum = self.line, self.address, self.length, \
            self.data_sum
        b.checks_passed, b.checks_failed = self.checks_passed, self.checks_failed
        return _line(lib.flr_format_block, file, b)


class Diagnostic(_DiagnosticFields):
    """A fault ("error") or a note ("note") at a line and column (from 1),
    with its code ("record_checksum", ...) and the message flrcheck prints."""

    __slots__ = ()

    def format(self, file: str) -> str:
        """The line flrcheck prints for it, in file:

            >>> d = flr.read(b"[Q\\nX\\n").diagnostics[0]
            >>> d.format("app.flr")
            "app.flr:1:2: error: 'Q' is not a record type (A, C or D)"
        """
        d = new("flr_diagnostic")
        d.kind = lib.FLR_DIAG_ERROR if self.kind == "error" else lib.FLR_DIAG_NOTE
        d.line, d.column = self.line, self.column
        message = ffi.new("char[]", self.message.encode("utf-8"))
        d.message = message
        return _line(lib.flr_format_diagnostic, file, d)


class Summary(_SummaryFields):
    """A whole file: errors and notes counted, the image's length (one past
    its highest byte), the end mark's line (0: none), comment lines, records."""

    __slots__ = ()

    def format(self, file: str) -> str:
        """The line flrcheck prints for it, in file."""
        s = new("flr_summary")
        (s.errors, s.notes, s.image_length, s.end_mark_line, s.comment_lines,
         s.records) = self
        return _line(lib.flr_format_summary, file, s)


class Result(_ResultFields):
    """What flr.read found: lists of Block and Diagnostic, the Summary,
    and the Image. name is what the report calls the file: its path, or
    "(bytes)"."""

    events: List[Union[Diagnostic, Block]]
    name: str

    def report(self, name: Optional[str] = None) -> List[str]:
        """The lines flrcheck prints for the file, in the order it prints
        them, as a list of str (name: what to call the file, by default
        its path as given to flr.read, or "(bytes)"):

            >>> for line in flr.read("examples/app.flr").report():
            ...     print(line)
            examples/app.flr:2:13: error: record checksum is 0xB3, the record sums to 0xB2
            examples/app.flr:3:10: error: check record expects 0x0000010E, the data since the address record on line 1 sums to 0x0000010F
            examples/app.flr:1: block 0x00001000..0x00001004: 5 bytes, data sum 0x0000010F, check records: 0 matched, 1 failed
            examples/app.flr: image of 4101 bytes, end mark on line 4; 0 comment lines, 3 records, 2 errors, 0 notes
        """
        name = self.name if name is None else name
        lines = [item.format(name) for item in self.events]
        lines.append(self.summary.format(name))
        return lines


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
    each raises flr.StateError there. One Reader is used by one thread at
    a time; a second thread's call while one runs raises flr.StateError.
    Separate Readers share nothing and may run in parallel.

        >>> placed = []
        >>> with flr.Reader(on_bytes=lambda a, data: placed.append((a, data))) as reader:
        ...     reader.feed(b"[A001000BD\\n[D\\x85")
        ...     reader.feed(b"\\x81\\x88\\xB0\\x80\\x8A\\xBC\\x8F\\x80B2\\n")
        ...     reader.finish().errors
        0
        >>> placed
        [(4096, b'\\x01\\x02\\x03\\n\\xff')]
    """

    def __init__(self, on_bytes: Optional[Callable[[int, bytes], object]] = None,
                 on_diagnostic: Optional[Callable[[Diagnostic], object]] = None,
                 on_block: Optional[Callable[[Block], object]] = None) -> None:
        self._reader: Any = None
        self._callbacks: Tuple[Any, Any, Any] = (on_bytes, on_diagnostic, on_block)
        self._exception: Optional[BaseException] = None
        self._raised: Optional[BaseException] = None         # what a callback raised: the reading ended there
        self._lock = _thread.allocate_lock()
        self._owner: Optional[int] = None  # the thread in a call of the library
        self.stopped = False
        handlers = new("flr_handlers")
        keep = []
        if on_bytes is not None:
            keep.append(ffi.callback("int(void *, uint32_t, const unsigned char *, size_t)",
                                     self._bytes, onerror=self._failed))
            handlers.bytes = keep[-1]
        if on_diagnostic is not None:
            keep.append(ffi.callback("int(void *, const flr_diagnostic *)", self._diagnostic,
                                     onerror=self._failed))
            handlers.diagnostic = keep[-1]
        if on_block is not None:
            keep.append(ffi.callback("int(void *, const flr_block *)", self._block,
                                     onerror=self._failed))
            handlers.block = keep[-1]
        self._keep = keep
        self._handlers = handlers
        self._reader = lib.flr_reader_new(handlers)
        if self._reader == ffi.NULL:
            self._reader = None
            raise MemoryError("out of memory for a reader")

    def _failed(self, exception: Any, value: BaseException, traceback: Any) -> int:
        self._exception = value.with_traceback(traceback)
        return 1

    def _bytes(self, user: Any, address: int, data: Any, n: int) -> int:
        return 1 if self._callbacks[0](int(address), ffi.buffer(data, n)[:]) is True else 0

    def _diagnostic(self, user: Any, d: Any) -> int:
        return 1 if self._callbacks[1](_diagnostic(d)) is True else 0

    def _block(self, user: Any, b: Any) -> int:
        return 1 if self._callbacks[2](_block(b)) is True else 0

    def _enter(self, call: str, after_raise: bool = False) -> None:
        """The Reader taken for one call of the library, or flr.StateError;
        a call after a callback raised only with after_raise."""
        if not self._lock.acquire(False):
            if self._owner == _thread.get_ident():
                why = "%s() called from one of this Reader's own callbacks" % call
            else:
                why = ("%s() called while another thread uses this Reader: give each "
                       "thread a Reader of its own" % call)
            from ._errors import StateError
            raise StateError(why, int(lib.FLR_ERR_STATE))
        self._owner = _thread.get_ident()
        if self._reader is None:
            self._leave()
            raise ValueError("the reader is closed")
        if self._raised is not None and not after_raise:
            self._leave()
            from ._errors import StateError
            raise StateError("a callback raised %r earlier: the reading ended there" %
                             (self._raised,), int(lib.FLR_ERR_STATE))

    def _leave(self) -> None:
        self._owner = None
        self._lock.release()

    def _check(self, status: int, error: Any, names: Iterable[bytes] = ()) -> None:
        if self._exception is not None:
            exception, self._exception = self._exception, None
            self._raised = exception
            raise exception
        if status == lib.FLR_STOPPED:
            self.stopped = True
        elif status != lib.FLR_OK:
            raise_error(status, error, names)

    def feed(self, data: Content) -> None:
        """The file's next bytes (bytes, bytearray or memoryview)."""
        data = bytes(data)
        self._enter("feed")
        try:
            error = new("flr_error")
            self._check(lib.flr_reader_feed(self._reader, data, len(data), error), error)
        finally:
            self._leave()

    def finish(self) -> Summary:
        """The end of the file: the last block and what only the end can
        tell are reported, and the file's Summary returned."""
        self._enter("finish")
        try:
            summary = new("flr_summary")
            error = new("flr_error")
            self._check(lib.flr_reader_finish(self._reader, summary, error), error)
            return _summary(summary)
        finally:
            self._leave()

    def _read_path(self, path: bytes) -> Summary:
        """A whole file by its path (as bytes), through this reader's
        callbacks."""
        self._enter("read")
        try:
            summary = new("flr_summary")
            error = new("flr_error")
            name = ffi.new("char[]", path)
            self._check(lib.flr_read_path(name, self._handlers, summary, error), error,
                        [path])
            return _summary(summary)
        finally:
            self._leave()

    def close(self) -> None:
        """Frees the reader; feed and finish raise ValueError after it."""
        if self._reader is None:
            return
        self._enter("close", after_raise=True)
        try:
            lib.flr_reader_free(self._reader)
            self._reader = None
        finally:
            self._leave()

    def __enter__(self) -> Reader:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_reader", None) is not None:
            lib.flr_reader_free(self._reader)
            self._reader = None


def _diagnostic(d: Any) -> Diagnostic:
    return Diagnostic(int(d.line), int(d.column),
                      "error" if d.kind == lib.FLR_DIAG_ERROR else "note",
                      text(lib.flr_code_name(d.code)), text(d.message) or "")


def _block(b: Any) -> Block:
    return Block(int(b.line), int(b.address), int(b.length), int(b.data_sum),
                 int(b.checks_passed), int(b.checks_failed))


def _summary(s: Any) -> Summary:
    return Summary(int(s.errors), int(s.notes), int(s.image_length), int(s.end_mark_line),
                   int(s.comment_lines), int(s.records))


def read(given: Source) -> Result:
    """A record file, as a Result: its blocks, diagnostics, summary and
    image. given is a path (str or os.PathLike), the file's content
    (bytes, bytearray or memoryview), or a file object open for reading in
    binary mode, which is read to its end; the same rule holds throughout
    the package. A path with a NUL in it is refused with ValueError. A
    record error is a Diagnostic, not a failure: flrload loads on.

        >>> result = flr.read(b"[A001000BD\\n[D\\x85\\x81\\x88\\xB0\\x80\\x8A\\xBC\\x8F\\x80B2\\n"
        ...                   b"[C0000010F\\nX\\n")
        >>> result.blocks[0].address, result.blocks[0].length, result.summary.errors
        (4096, 5, 0)
        >>> result.image.to_bytes()
        b'\\x01\\x02\\x03\\n\\xff'
    """
    path, content = source(given)
    blocks: List[Block] = []
    diagnostics: List[Diagnostic] = []
    events: List[Union[Diagnostic, Block]] = []
    image = Image()

    def on_diagnostic(d: Diagnostic) -> None:
        diagnostics.append(d)
        events.append(d)

    def on_block(b: Block) -> None:
        blocks.append(b)
        events.append(b)

    with Reader(image.place, on_diagnostic, on_block) as reader:
        if content is not None:
            reader.feed(content)
            summary = reader.finish()
        else:
            assert path is not None
            summary = reader._read_path(path)
    result = Result(blocks, diagnostics, summary, image)
    result.events = events
    result.name = name_of(given, path).decode("utf-8", "surrogateescape")
    return result


def first_error(result: Result, name: str) -> Optional[Exception]:
    """The flr.InputError for a record file's first record error, or None."""
    for d in result.diagnostics:
        if d.kind == "error":
            from ._errors import InputError
            message = "%s:%d:%d: %s" % (name, d.line, d.column, d.message)
            return InputError(message, int(lib.FLR_ERR_INPUT), path=name, line=d.line,
                              column=d.column, code=d.code, reason=d.message)
    return None


__all__ = ["Block", "Diagnostic", "Error", "Reader", "Result", "Summary", "read"]
