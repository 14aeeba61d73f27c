"""The library, loaded once for the package: its declarations come parsed
from the build (flr._ffi), so loading it parses nothing."""
from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, Optional, Tuple

import os

from ._ffi import ffi as _declared

# cffi's objects are typed as Any: what they are is the header's business.
ffi: Any = _declared

# The oldest libflr whose calls the package makes.
REQUIRED = "1.1.0"


def library_path() -> str:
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


def _numbers(version: str) -> Tuple[int, ...]:
    return tuple(int(part) for part in version.split(".")[:3])


def _load() -> Any:
    path = library_path()
    loaded = ffi.dlopen(path)
    # flr_version is in every 1.x: asked before any later call is looked up.
    version = ffi.string(loaded.flr_version()).decode()
    if _numbers(version) < _numbers(REQUIRED):
        raise ImportError("the flr package needs libflr %s or later, and %s is %s: install "
                          "the libflr1 that came with the package, or set FLR_LIBRARY to it"
                          % (REQUIRED, path, version))
    return loaded


lib = _load()

FORMATS: Dict[str, int] = {"binary": lib.FLR_FORMAT_BINARY, "ihex": lib.FLR_FORMAT_IHEX,
           "srec": lib.FLR_FORMAT_SREC, "elf": lib.FLR_FORMAT_ELF}


def new(type_name: str) -> Any:
    """A struct with its size set, every other field zero."""
    struct = ffi.new(type_name + " *")
    struct.size = ffi.sizeof(type_name)
    return struct


def text(pointer: Any) -> Optional[str]:
    """A C string as str, or None for NULL."""
    if pointer == ffi.NULL:
        return None
    return ffi.string(pointer).decode("utf-8", "replace")


def format_number(name: str) -> int:
    try:
        return FORMATS[name]
    except KeyError:
        raise ValueError("format must be one of %s, not %r" % (", ".join(FORMATS), name)) from None


def writer() -> Tuple[Any, bytearray]:
    """A write function gathering what it is given, and the bytes gathered."""
    out = bytearray()

    def write(user: Any, data: Any, n: int) -> int:
        out.extend(ffi.buffer(data, n))
        return 0

    return ffi.callback("int(void *, const unsigned char *, size_t)", write), out
