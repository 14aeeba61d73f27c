"""The package as a whole: python3 -m flr against flrcheck, what import
costs, the library it insists on, and its type hints under mypy."""
import os
import random
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import flr

ROOT = Path(__file__).resolve().parents[2]
FLRCHECK = os.environ.get("FLRCHECK", "flrcheck")
PACKAGE = Path(flr.__file__).parent


def run_module(args, **kw):
    return subprocess.run([sys.executable, "-m", "flr"] + args, capture_output=True, **kw)


def broken_copies(rng, text, count):
    """Record files made from text by a few random byte changes."""
    for _ in range(count):
        data = bytearray(text)
        for _ in range(rng.randrange(1, 4)):
            i = rng.randrange(len(data))
            data[i] = rng.choice(b"[ADCX\n\x80\x85\xbf0F;") if rng.randrange(2) else \
                rng.randrange(256)
        if rng.randrange(4) == 0:
            del data[rng.randrange(len(data)):]
        yield bytes(data)


@pytest.mark.skipif(shutil.which(FLRCHECK) is None, reason="FLRCHECK names the tool")
def test_python_m_flr_prints_and_exits_as_flrcheck(tmp_path):
    rng = random.Random(7)
    files = [str(ROOT / "examples" / n) for n in ("example.flr", "app.flr")]
    base = (ROOT / "examples" / "example.flr").read_bytes()
    for i, data in enumerate(broken_copies(rng, base, 40)):
        path = tmp_path / ("b%02d.flr" % i)
        path.write_bytes(data)
        files.append(str(path))
    for group in [files[:1], files[1:2]] + [files[i:i + 5] for i in range(2, len(files), 5)]:
        for quiet in ([], ["-q"]):
            ours = run_module(quiet + group)
            theirs = subprocess.run([FLRCHECK] + quiet + group, capture_output=True)
            assert (ours.returncode, ours.stdout) == (theirs.returncode, theirs.stdout), group
            assert ours.stderr == b""
    # The standard input, and a file that cannot be read among ones that can.
    ours = run_module(["-"], input=base)
    theirs = subprocess.run([FLRCHECK, "-"], input=base, capture_output=True)
    assert (ours.returncode, ours.stdout) == (theirs.returncode, theirs.stdout)
    missing = str(tmp_path / "missing.flr")
    ours = run_module([files[0], missing, files[1]])
    theirs = subprocess.run([FLRCHECK, files[0], missing, files[1]], capture_output=True)
    assert (ours.returncode, ours.stdout) == (theirs.returncode, theirs.stdout) == (
        2, theirs.stdout)
    assert ours.stderr.replace(b"flr: ", b"flrcheck: ") == theirs.stderr


def test_python_m_flr_refuses_a_misused_command_line():
    for args in ([], ["--colour"], ["-x", "a.flr"]):
        done = run_module(args)
        assert done.returncode == 2 and done.stdout == b""
        assert b"Usage: python3 -m flr" in done.stderr
    done = run_module(["--help"])
    assert done.returncode == 0 and done.stdout.startswith(b"Usage: python3 -m flr")
    done = run_module(["--version"])
    assert done.stdout == b"flr %s (libflr %s)\n" % (flr.__version__.encode(),
                                                    flr.version().encode())


def test_import_parses_no_declarations():
    # cffi's parser (pycparser) is what made import slow: the declarations
    # come parsed from the build, and nothing else heavy is imported.
    code = "import sys, flr; print(sorted({'cffi', 'pycparser', 'tempfile', 're', " \
           "'hashlib', 'threading'} & set(sys.modules)))"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          check=True)
    assert done.stdout == "[]\n"


def test_the_versions():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    assert "VERSION %s" % flr.__version__ in cmake
    from flr._native import REQUIRED
    assert tuple(map(int, flr.version().split("."))) >= tuple(map(int, REQUIRED.split(".")))


@pytest.mark.skipif(shutil.which("cc") is None, reason="no C compiler")
def test_an_older_library_is_refused_with_its_version(tmp_path):
    (tmp_path / "old.c").write_text('const char *flr_version(void) { return "1.0.9"; }\n')
    subprocess.run(["cc", "-shared", "-fPIC", "-o", "libold.so", "old.c"], cwd=tmp_path,
                   check=True)
    env = dict(os.environ, FLR_LIBRARY=str(tmp_path / "libold.so"))
    done = subprocess.run([sys.executable, "-c", "import flr"], env=env, capture_output=True,
                          text=True)
    assert done.returncode == 1
    assert ("ImportError: the flr package needs libflr 1.1.0 or later, and %s is 1.0.9" %
            (tmp_path / "libold.so")) in done.stderr


def mypy(*args):
    api = pytest.importorskip("mypy.api")
    out, err, status = api.run(["--config-file", str(ROOT / "python" / "mypy.ini"),
                                "--cache-dir", os.devnull, *args])
    return out, status


def test_the_type_hints_hold_under_mypy(tmp_path):
    out, status = mypy("-p", "flr")
    assert status == 0, out
    # A script that uses the API as documented checks clean, and one that
    # gets a type wrong is caught at its line.
    (tmp_path / "good.py").write_text(textwrap.dedent("""\
        import flr

        def low_blocks(path: str) -> list[int]:
            result = flr.read(path)
            image = flr.read_image(b":00000001FF\\n")
            data: bytes = image[0:0] + image.to_ihex()
            first: int = result.blocks[0].address + image[0] if image else 0
            return [b.address for b in result.blocks if b.length > len(data) + first]
        """))
    (tmp_path / "bad.py").write_text(textwrap.dedent("""\
        import flr

        def wrong() -> str:
            return flr.read_image(b"").to_bytes()
        """))
    env_path = str(PACKAGE.parent)
    os.environ["MYPYPATH"] = env_path
    try:
        out, status = mypy(str(tmp_path / "good.py"))
        assert status == 0, out
        out, status = mypy(str(tmp_path / "bad.py"))
        assert status == 1
        assert 'bad.py:4: error: Incompatible return value type (got "bytes", expected "str")' \
            in out
    finally:
        del os.environ["MYPYPATH"]
