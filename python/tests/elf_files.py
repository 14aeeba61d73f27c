"""ELF files made by objcopy for the tests, from bytes alone."""
import subprocess


def two_section_elf(directory, one, two, one_at, two_at):
    """An ELF file in directory with the sections .one (the bytes one, at
    one_at) and .two (two, at two_at), both loaded; its path."""
    (directory / "one.bin").write_bytes(one)
    (directory / "two.bin").write_bytes(two)
    subprocess.run(["objcopy", "-I", "binary", "-O", "elf32-i386", "-B", "i386",
                    "--rename-section", ".data=.one,alloc,load,contents,data", "one.bin",
                    "one.elf"], cwd=directory, check=True)
    subprocess.run(["objcopy", "--change-section-address", ".one=%#x" % one_at,
                    "--add-section", ".two=two.bin", "--set-section-flags",
                    ".two=alloc,load,contents,data", "--change-section-address",
                    ".two=%#x" % two_at, "one.elf", "two.elf"], cwd=directory, check=True)
    return directory / "two.elf"
