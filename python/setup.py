"""pip install ./python: the flr package, its declarations made from the
header the library was built with (../libflr/flr.h beside this directory,
else FLR_HEADER, else the installed /usr/include/flr.h)."""
import os
import re

from setuptools import setup
from setuptools.command.build_py import build_py

from make_declarations import write_module

HERE = os.path.dirname(os.path.abspath(__file__))


def header_path():
    for path in (os.path.join(HERE, "..", "libflr", "flr.h"), os.environ.get("FLR_HEADER"),
                 "/usr/include/flr.h"):
        if path and os.path.exists(path):
            return path
    raise SystemExit("flr.h not found: set FLR_HEADER to its path")


def project_version():
    cmake = os.path.join(HERE, "..", "CMakeLists.txt")
    if os.path.exists(cmake):
        with open(cmake, encoding="utf-8") as f:
            found = re.search(r"project\(flrload\s+VERSION\s+([0-9.]+)", f.read())
            if found:
                return found.group(1)
    return "1.1.0"


class build_with_declarations(build_py):
    def run(self):
        super().run()
        write_module(header_path(), os.path.join(self.build_lib, "flr", "_ffi.py"))


setup(
    name="flr",
    version=project_version(),
    description="Firmware record files, read and checked as flrload reads them",
    packages=["flr"],
    package_data={"flr": ["py.typed"]},
    install_requires=["cffi"],
    setup_requires=["cffi"],
    python_requires=">=3.7",
    cmdclass={"build_py": build_with_declarations},
)
