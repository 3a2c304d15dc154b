#!/usr/bin/env python3
"""Makes crafted program images for the loader tests from a built program.

    craft.py <built static ELF program> <output directory>

Each row of ROWS copies the program and patches its header, its program
headers or its tail. The output directory gets one file per row, a few
helper files, "table" (one line per row: name and the wait status the
exec_crafted driver expects from a child that execs the image and exits
with the error number it got back), and "initramfs_list", the archive
entries under /user/crafted (for scripts/mknewc.py).

An error before the point of no return comes back from execve: the child
exits with it, so the status is errno << 8. A failure after it kills the
child with SIGSEGV (status 11). A good image runs the program: status 0.
"""
import os, struct, sys

# Error numbers and signals from the kernel's headers (include/telvo/errno.h,
# include/telvo/signal.h), as the programs see them.
ENOENT, EIO, ENOEXEC, ELIBBAD = 2, 5, 8, 80
SIGSEGV = 11
PT_LOAD, PT_INTERP = 1, 3

EHDR = struct.Struct("<16sHHIIIIIHHHHHH")
PHDR = struct.Struct("<IIIIIIII")


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        f = EHDR.unpack_from(self.data, 0)
        self.phoff, self.phentsize, self.phnum = f[5], f[9], f[10]

    def set_header(self, offset, fmt, value):
        struct.pack_into(fmt, self.data, offset, value)

    def phdr(self, i):
        return list(PHDR.unpack_from(self.data, self.phoff + i * PHDR.size))

    def set_phdr(self, i, fields):
        PHDR.pack_into(self.data, self.phoff + i * PHDR.size, *fields)

    def find(self, p_type, nth=0):
        for i in range(self.phnum):
            if self.phdr(i)[0] == p_type:
                if nth == 0:
                    return i
                nth -= 1
        raise ValueError(f"no program header of type {p_type}")

    def append(self, blob):
        off = len(self.data)
        self.data += blob
        return off

    def interp(self, blob, filesz=None):
        """Turns the last program header (GNU_STACK) into PT_INTERP naming blob."""
        off = self.append(blob)
        i = self.phnum - 1
        self.set_phdr(i, [PT_INTERP, off, 0, 0, len(blob) if filesz is None else filesz, 0, 4, 1])


def bad_magic(im): im.data[1] = ord("X")
def relocatable(im): im.set_header(16, "<H", 1)
def other_machine(im): im.set_header(18, "<H", 62)
def fdpic_abi(im): im.data[7] = 65
def phentsize_33(im): im.set_header(42, "<H", 33)
def phnum_0(im): im.set_header(44, "<H", 0)
def phnum_129(im): im.set_header(44, "<H", 129)


def entry_bit_1(im):
    """An ARM-state entry that is not word aligned."""
    entry = struct.unpack_from("<I", im.data, 24)[0]
    im.set_header(24, "<I", (entry & ~3) | 2)


def filesz_over_memsz(im):
    i = im.find(PT_LOAD, 1)
    p = im.phdr(i)
    p[4] = p[5] + 1
    im.set_phdr(i, p)


def interp_unterminated(im): im.interp(b"/user/hello")
def interp_one_byte(im): im.interp(b"\0")
def interp_too_long(im): im.interp(b"/" * 4096 + b"\0")
def interp_missing(im): im.interp(b"/user/crafted/no_such_file\0")
def interp_not_elf(im): im.interp(b"/user/crafted/not_elf\0")
def interp_short(im): im.interp(b"/user/crafted/short\0")
def interp_good_bad_program(im): im.interp(b"/user/crafted/relocatable\0")
def unchanged(im): pass


# name, patch, expected wait status of the driver's child
ROWS = [
    ("unchanged", unchanged, 0),
    ("bad_magic", bad_magic, ENOEXEC << 8),
    ("relocatable", relocatable, ENOEXEC << 8),
    ("other_machine", other_machine, ENOEXEC << 8),
    ("fdpic_abi", fdpic_abi, ENOEXEC << 8),
    ("phentsize_33", phentsize_33, ENOEXEC << 8),
    ("phnum_0", phnum_0, ENOEXEC << 8),
    ("phnum_129", phnum_129, ENOEXEC << 8),
    ("entry_bit_1", entry_bit_1, ENOEXEC << 8),
    ("interp_unterminated", interp_unterminated, ENOEXEC << 8),
    ("interp_one_byte", interp_one_byte, ENOEXEC << 8),
    ("interp_too_long", interp_too_long, ENOEXEC << 8),
    ("interp_missing", interp_missing, ENOENT << 8),
    ("interp_not_elf", interp_not_elf, ELIBBAD << 8),
    # Shorter than an ELF header: the read comes up short.
    ("interp_short", interp_short, EIO << 8),
    # An interpreter that is an ELF file of another type passes the checks
    # before the point of no return; loading it then fails.
    ("interp_relocatable", interp_good_bad_program, SIGSEGV),
    ("filesz_over_memsz", filesz_over_memsz, SIGSEGV),
]


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    program = open(src, "rb").read()
    entries = ["dir user/crafted 0755 0 0"]
    table = []
    for name, patch, status in ROWS:
        im = Image(program)
        patch(im)
        with open(os.path.join(out, name), "wb") as f:
            f.write(im.data)
        entries.append(f"file user/crafted/{name} {name} 0755 0 0")
        table.append(f"{name} {status:#x}")
    for name, text in (("not_elf", "not a program, but long enough for a header\n" * 2), ("short", "short\n")):
        with open(os.path.join(out, name), "w") as f:
            f.write(text)
        entries.append(f"file user/crafted/{name} {name} 0755 0 0")
    with open(os.path.join(out, "table"), "w") as f:
        f.write("\n".join(table) + "\n")
    entries.append("file user/crafted/table table 0644 0 0")
    with open(os.path.join(out, "initramfs_list"), "w") as f:
        f.write("\n".join(entries) + "\n")


if __name__ == "__main__":
    main()
