"""flr.h's declarations as cffi takes them: the comments, the preprocessor
lines and what only C++ sees taken out, the export macro dropped. Run by
the build (CMake, or setup.py for pip), so the package declares what the
header declares and nothing is copied by hand. The module it writes is
cffi's out-of-line ABI mode: the declarations parsed here, once, so that
importing the package parses nothing and needs no compiler.

Usage: make_declarations.py FLR_H OUTPUT_PY
"""
import re
import sys


def declarations(header):
    text = re.sub(r"/\*.*?\*/", "", header, flags=re.S)
    text = re.sub(r"\\\n", " ", text)
    kept = []
    cplusplus = 0
    for line in text.split("\n"):
        stripped = line.strip()
        if stripped.startswith("#"):
            directive = stripped[1:].strip()
            if directive.startswith("ifdef __cplusplus"):
                cplusplus = 1
            elif cplusplus and (directive.startswith("else") or directive.startswith("endif")):
                cplusplus = 0
            continue
        if cplusplus or not stripped:
            continue
        kept.append(line.replace("FLR_API ", ""))
    return "\n".join(kept) + "\n"


def write_module(header_path, output_path):
    """The parsed declarations of the header at header_path, as the module
    flr._ffi at output_path."""
    import cffi

    with open(header_path, encoding="utf-8") as f:
        cdef = declarations(f.read())
    ffi = cffi.FFI()
    ffi.set_source("flr._ffi", None)
    ffi.cdef(cdef)
    ffi.emit_python_code(output_path)


def main():
    header_path, output_path = sys.argv[1:3]
    write_module(header_path, output_path)


if __name__ == "__main__":
    main()
