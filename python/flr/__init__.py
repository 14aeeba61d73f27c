"""Firmware record files, read and checked as flrload reads them, images
read from and written to every form toolchains and flashers use, and the
release steps: the flr library (libflr.so.1) for Python.

A record file, as flrload loads it::

    >>> import flr
    >>> result = flr.read("examples/example.flr")
    >>> [(hex(b.address), b.length) for b in result.blocks]
    [('0x1000', 5)]

An image from Intel HEX, S-records, ELF or a flat binary, worked on and
written out::

    >>> image = flr.read_image(b":020100000102FA\\n:00000001FF\\n")
    >>> image[0x100:0x102]
    b'\\x01\\x02'
    >>> image.merge(flr.Image([(0x102, b"\\x03")]))
    >>> image.to_srec()
    b'S1060100010203F2\\nS5030001FB\\nS9030000FC\\n'

The calls, each with an example in its own help:

- flr.read(source): a record file's blocks, diagnostics, summary and image
  (flr.Result); flr.Reader takes one in pieces and calls back as they come.
- flr.read_image(source, format=None): the image an Intel HEX, S-record,
  ELF or flat binary input places (flr.Image), with flrpack's checks.
- flr.Image: the bytes at their addresses; indexing, slicing, segments(),
  crop, fill, merge, released (the release steps), to_bytes, to_ihex,
  to_srec, to_file.
- flr.write(image, path=None, comment=None): a record file from an image,
  as flrpack writes it; flr.pack(inputs, ...): one made from inputs, as
  flrpack makes it; flr.write_hex(image, format): Intel HEX or S-records.
- flr.verify(image, check): a stored CRC or checksum checked.
- flr.info(image), flr.compare(image, ref): what an image holds and how it
  differs from its build, as flrcheck --info and --compare say it.
- python3 -m flr FILE...: flrcheck's report of record files, for a machine
  with the package but not the tools.

One rule holds for every source the package reads: a str or os.PathLike
is a path (one with a NUL in it is refused with ValueError, as open()
refuses it); bytes, bytearray and memoryview are the content itself; a
file object open in binary mode is read to its end. Anything else is a
TypeError. A Reader is used by one thread at a time; separate Readers,
and the functions, may run in parallel.

A failure raises flr.Error, with the library's words and, where known,
the path, line, column and code of the fault; flr.InputError for an
input refused, flr.IOError (also an OSError) for a file that cannot be
read or written, flr.StateError for a call that does not fit.

The library is loaded from the path in the environment variable
FLR_LIBRARY if it is set; else, for a package that cmake --install or the
python3-flr package put in place, the libflr.so.1 installed beside it
under the same prefix; else from where the system's dynamic linker finds
libflr.so.1 (a package installed by pip). It must be libflr 1.1.0 or
later: an older one makes the import fail with ImportError, saying so.
"""
from ._native import ffi as _cffi, lib as _clib, library_path
from ._errors import Error, InputError, IOError, StateError
from ._image import Image
from ._records import Block, Diagnostic, Reader, Result, Summary, read
from ._convert import Verified, pack, read_image, verify, write, write_hex
from ._reports import (BlockInfo, Comparison, Difference, Info, RegionUse, compare,
                       info)

__version__ = "1.1.0"

__all__ = ["Block", "BlockInfo", "Comparison", "Diagnostic", "Difference", "Error", "Image",
           "Info", "InputError", "Reader", "RegionUse", "Result", "StateError", "Summary",
           "Verified", "compare", "info", "pack", "read", "read_image", "verify", "version",
           "write", "write_hex"]

_library_path = library_path
del library_path


def version() -> str:
    """The loaded library's version, "MAJOR.MINOR.PATCH" (flr.__version__
    is the package's):

        >>> flr.version() >= "1.1.0"
        True
    """
    return _cffi.string(_clib.flr_version()).decode()


# The public classes say they are flr's, in reprs and tracebacks.
for _name in __all__ + ["IOError"]:
    _item = globals()[_name]
    if isinstance(_item, type):
        _item.__module__ = __name__
del _name, _item
