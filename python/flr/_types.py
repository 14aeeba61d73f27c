"""The names the type hints use; imported by the type checker alone, so
that importing the package does not import typing."""
import os
from typing import IO, Iterable, Sequence, Tuple, Union

from ._image import Image

Content = Union[bytes, bytearray, memoryview]
# What the package reads, by its one rule: a path, content, or a file
# object open in binary mode.
Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", Content, IO[bytes]]
Path = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
Run = Tuple[int, Content]
# An image as the calls take it: an Image, flr.read's Result, or
# (address, bytes) runs.
ImageLike = Union[Image, "Result", Iterable[Run]]
Fill = Tuple[int, int, int]
Align = Union[int, Tuple[int, int]]
Checksums = Union[str, bytes, Sequence[Union[str, bytes]]]

from ._records import Result  # noqa: E402
