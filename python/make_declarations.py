"""flr.h's declarations as cffi takes them: the comments, the preprocessor
lines and what only C++ sees taken out, the export macro dropped. Run by
the build (CMake, or setup.py for pip), so the package declares what the
header declares and nothing is copied by hand.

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


def main():
    header_path, output_path = sys.argv[1:3]
    with open(header_path, encoding="utf-8") as f:
        cdef = declarations(f.read())
    with open(output_path, "w", encoding="utf-8") as f:
        f.write("# Made by make_declarations.py from flr.h: not to be edited.\n")
        f.write("DECLARATIONS = %r\n" % cdef)


if __name__ == "__main__":
    main()
