"""The package's one rule for what it reads: a str or os.PathLike is a
path, bytes, bytearray and memoryview are the content itself, and a file
object open in binary mode is read to its end."""
from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import IO, Callable, Optional, Tuple, Union

import os

CONTENT = (bytes, bytearray, memoryview)


def path_bytes(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> bytes:
    """A path as the library takes it: bytes, refused with a NUL in it as
    open() refuses it."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte in the path %r" % (path,))
    return name


def source(given: object) -> Tuple[Optional[bytes], Optional[bytes]]:
    """(path, None) for a path, (None, content) for content or a file
    object's read(); TypeError for anything else."""
    if isinstance(given, (str, os.PathLike)):
        return path_bytes(os.fspath(given)), None
    if isinstance(given, CONTENT):
        return None, bytes(given)
    read = getattr(given, "read", None)
    if callable(read):
        content = read()
        if not isinstance(content, CONTENT):
            raise TypeError("a file object is read as bytes: open it in binary mode (its "
                            "read() gave %s)" % type(content).__name__)
        return None, bytes(content)
    raise TypeError("a source is a path (str or os.PathLike), content (bytes, bytearray or "
                    "memoryview) or a file object open for reading in binary mode, not %s" %
                    type(given).__name__)


def is_source(item: object) -> bool:
    return (isinstance(item, (str, os.PathLike) + CONTENT) or
            callable(getattr(item, "read", None)))


def name_of(given: object, path: Optional[bytes]) -> bytes:
    """What messages call a source: its path, a file object's name, or
    "(bytes)" for content."""
    if path is not None:
        return path
    name = getattr(given, "name", None)
    if isinstance(name, str) and not isinstance(given, CONTENT):
        return path_bytes(name)
    return b"(file)" if not isinstance(given, CONTENT) else b"(bytes)"


class ContentFile:
    """Content as a file the library can read as often as its checks need:
    a memory file where the system has them, else a temporary file."""

    def __init__(self, content: bytes) -> None:
        fd = -1
        if hasattr(os, "memfd_create"):
            try:
                fd = os.memfd_create("flr", getattr(os, "MFD_CLOEXEC", 0))
            except OSError:
                fd = -1
        if fd == -1:
            import tempfile
            self._file: Optional[IO[bytes]] = tempfile.TemporaryFile()
            fd = self._file.fileno()
        else:
            self._file = None
        self.fd = fd
        view = memoryview(content)
        while view:
            view = view[os.write(fd, view):]
        os.lseek(fd, 0, os.SEEK_SET)

    def close(self) -> None:
        if self._file is not None:
            self._file.close()
        elif self.fd != -1:
            os.close(self.fd)
        self.fd = -1


def open_input(path: Optional[bytes], content: Optional[bytes]) -> Tuple[int, Callable[[], None]]:
    """An fd to read from, and what to close it with."""
    if content is not None:
        spool = ContentFile(content)
        return spool.fd, spool.close
    from ._errors import failure
    from ._native import lib
    assert path is not None
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        name = os.fsdecode(path)
        raise failure(int(lib.FLR_ERR_IO), "open(%s): %s" % (name, e.strerror), e.errno,
                      [name]) from e
    return fd, lambda: os.close(fd)
