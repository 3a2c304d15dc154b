#!/usr/bin/env python3
"""Writes the archive list entries of a static busybox: the program as
/bin/busybox and a symbolic link per applet beside it.

The applet names are read from the program itself: busybox keeps them as one
sorted run of NUL-terminated strings starting with "[" and "[[", ended by an
empty string.

Usage: busybox-applets.py BUSYBOX OUTPUT-LIST
"""
import sys


def applets(data):
    start = data.find(b"[\0[[\0")
    if start < 0:
        raise ValueError("no applet table found")
    names, pos = [], start
    while True:
        end = data.index(b"\0", pos)
        if end == pos:
            break
        names.append(data[pos:end].decode("ascii"))
        pos = end + 1
    if names != sorted(names) or len(names) < 10:
        raise ValueError("the applet table is not a sorted list of names")
    return names


def main():
    busybox, out = sys.argv[1], sys.argv[2]
    names = applets(open(busybox, "rb").read())
    lines = [f"file bin/busybox {busybox} 0755 0 0"]
    lines += [f"slink bin/{n} busybox 0777 0 0" for n in names if n != "busybox" and "/" not in n]
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
