"""What a failed call raises: flr.Error, with the place the library's
words name, and a subclass for each kind of failure."""
from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Iterable, NoReturn, Optional, Tuple, Type, Union

import errno as _errno

from ._native import ffi, lib

class Error(Exception):
    """A call that failed. message is the library's words, as before 1.1;
    status its flr_status (a negative number: FLR_ERR_INPUT is -4, say);
    errno that of a failed system call (0 for none). Where they are known:
    path, the input the failure is in; line and column (from 1), where in
    a text input; code, a name for the kind of fault ("record_checksum"
    for a record file's error, "ENOENT" for a failed open). reason is
    message without the place. str() says it as the tools do:

        >>> try:
        ...     flr.read_image(b":0300000001020304\\n", format="ihex")
        ... except flr.InputError as e:
        ...     print(e)
        ...     print(e.path, e.line, e.column)
        (bytes):1:16: error: checksum is 0x04, the record needs 0xF7
        (bytes) 1 16
    """

    def __init__(self, message: str, status: int, errno: int = 0, *,
                 path: Optional[str] = None, line: Optional[int] = None,
                 column: Optional[int] = None, code: Optional[str] = None,
                 reason: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        self.status = status
        self.errno = errno
        self.path = path
        self.line = line
        self.column = column
        self.code = code
        self.reason = message if reason is None else reason

    def __str__(self) -> str:
        if self.path is None or self.reason == self.message:
            return self.message
        place = self.path
        if self.line is not None:
            place += ":%d" % self.line
            if self.column is not None:
                place += ":%d" % self.column
        return "%s: error: %s" % (place, self.reason)


class InputError(Error):
    """An input that is malformed, or cannot be read or packed as asked
    (FLR_ERR_INPUT): a record error, two values for one address, a section
    that is not there."""


class IOError(Error, OSError):
    """A file that could not be opened, read or written (FLR_ERR_IO, or
    FLR_ERR_OUTPUT for a write): also an OSError, with errno and filename.
    It is flr.IOError, not the builtin name, and is not in flr.__all__."""

    def __init__(self, message: str, status: int, errno: int = 0,
                 **place: Any) -> None:
        Error.__init__(self, message, status, errno, **place)
        self.filename = place.get("path")
        self.strerror = self.reason


class StateError(Error):
    """A call that does not fit: options the library refuses, a Reader fed
    after it finished or from its own callback (FLR_ERR_STATE)."""


def _class_of(status: int) -> Type[Error]:
    if status == lib.FLR_ERR_INPUT:
        return InputError
    if status in (lib.FLR_ERR_IO, lib.FLR_ERR_OUTPUT):
        return IOError
    if status == lib.FLR_ERR_STATE:
        return StateError
    return Error


def place_of(message: str, names: Iterable[str]) -> Tuple[Optional[str], Optional[int], Optional[int], Optional[str]]:
    """(path, line, column, reason) of the library's message: it begins with
    one of the names given ("NAME:LINE:COLUMN: why" or "NAME: why"), or
    names it in a failed call ("read(NAME): why"); else all None."""
    for name in names:
        if not name:
            continue
        if message.startswith(name + ": "):
            return name, None, None, message[len(name) + 2:]
        if message.startswith(name + ":"):
            line, _, rest = message[len(name) + 1:].partition(":")
            column, _, reason = rest.partition(": ")
            if line.isdigit() and column.isdigit() and reason:
                return name, int(line), int(column), reason
        call, paren, rest = message.partition("(")
        if paren and call.isidentifier() and rest.startswith(name + "): "):
            return name, None, None, None
    return None, None, None, None


def failure(status: int, message: str, errno: int = 0, names: Iterable[str] = ()) -> Error:
    """The Error (of its status's class) for the library's words."""
    path, line, column, reason = place_of(message, names)
    code = _errno.errorcode.get(errno) if errno else None
    return _class_of(status)(message, status, errno, path=path, line=line, column=column,
                             code=code, reason=reason)


def check_call(status: int, error: Any, names: Iterable[Union[str, bytes]] = ()) -> None:
    """Raises the Error for a call that returned status with error said,
    unless it succeeded."""
    if status != lib.FLR_OK:
        raise_error(status, error, names)


def raise_error(status: int, error: Any, names: Iterable[Union[str, bytes]] = ()) -> NoReturn:
    """Raises the Error for a call that returned status with error said."""
    texts = [n if isinstance(n, str) else n.decode("utf-8", "replace") for n in names]
    raise failure(int(status), ffi.string(error.message).decode("utf-8", "replace"),
                  int(error.sys_errno), texts)
