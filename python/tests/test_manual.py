"""help(flr) as a manual: every example in it runs and shows what it
says, and every public call has one."""
import doctest
import inspect
from pathlib import Path

import pytest

import flr

ROOT = Path(__file__).resolve().parents[2]
PUBLIC = ["flr"] + sorted(flr.__all__ + ["IOError"])


@pytest.mark.parametrize("name", PUBLIC)
def test_the_examples_run_as_written(name, monkeypatch):
    # The examples name the shipped files as a reader of the README would.
    monkeypatch.chdir(ROOT)
    item = flr if name == "flr" else getattr(flr, name)
    finder = doctest.DocTestFinder(recurse=name != "flr")
    found = finder.find(item, "flr." + name, module=False, globs={"flr": flr})
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for test in found:
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0


def test_every_public_call_has_an_example():
    lacking = [name for name in flr.__all__
               if inspect.isfunction(getattr(flr, name)) and ">>>" not in getattr(flr, name).__doc__]
    for name in ("segments", "crop", "fill", "merge", "to_bytes", "to_ihex", "to_srec",
                 "released", "gaps"):
        if ">>>" not in getattr(flr.Image, name).__doc__:
            lacking.append("Image." + name)
    assert lacking == []
