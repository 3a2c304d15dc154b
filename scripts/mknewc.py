#!/usr/bin/env python3
"""Writes a "newc" archive for the initial RAM filesystem from lists.

Each line of a list is one entry (blank lines and "#" comments are
skipped); modes are octal, owners decimal:

    dir   <name> <mode> <uid> <gid>
    file  <name> <source> <mode> <uid> <gid>     (source relative to the list)
    nod   <name> <mode> <uid> <gid> <c|b|p|s> [<major> <minor>]
    slink <name> <target> <mode> <uid> <gid>

Every entry gets the same modification time (--mtime, default the build
time or SOURCE_DATE_EPOCH). The archive ends with its trailer, then null
bytes up to --pad bytes. --checksum writes "070702" entries with the data
sum; --gzip compresses the archive; --prefix puts a file's bytes first (an
archive to append this one to).
"""
import argparse, gzip, os, sys, time

TYPES = {"dir": 0o040000, "file": 0o100000, "slink": 0o120000}
NODES = {"c": 0o020000, "b": 0o060000, "p": 0o010000, "s": 0o140000}


def entry(name, mode, uid, gid, nlink, mtime, data=b"", rdev=(0, 0), ino=0, checksum=False):
    namez = name.encode() + b"\0"
    fields = [ino, mode, uid, gid, nlink, mtime, len(data), 0, 0, rdev[0], rdev[1], len(namez),
              sum(data) & 0xffffffff if checksum else 0]
    out = (b"070702" if checksum else b"070701") + b"".join(b"%08X" % f for f in fields) + namez
    out += b"\0" * (-len(out) % 4)
    out += data + b"\0" * (-len(data) % 4)
    return out


def build(list_paths, mtime, checksum):
    out, ino = b"", 0
    for list_path in list_paths:
        part, ino = build_one(list_path, mtime, checksum, ino)
        out += part
    return out + entry("TRAILER!!!", 0, 0, 0, 1, 0, checksum=checksum)


def build_one(list_path, mtime, checksum, ino):
    base = os.path.dirname(os.path.abspath(list_path))
    out = b""
    for lineno, line in enumerate(open(list_path), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        kind, name, rest = words[0], words[1] if len(words) > 1 else "", words[2:]
        ino += 1
        try:
            if kind == "dir":
                mode, uid, gid = int(rest[0], 8), int(rest[1]), int(rest[2])
                out += entry(name, TYPES[kind] | mode, uid, gid, 2, mtime, ino=ino, checksum=checksum)
            elif kind == "file":
                data = open(os.path.join(base, rest[0]), "rb").read()
                mode, uid, gid = int(rest[1], 8), int(rest[2]), int(rest[3])
                out += entry(name, TYPES[kind] | mode, uid, gid, 1, mtime, data, ino=ino, checksum=checksum)
            elif kind == "slink":
                mode, uid, gid = int(rest[1], 8), int(rest[2]), int(rest[3])
                out += entry(name, TYPES[kind] | mode, uid, gid, 1, mtime, rest[0].encode(), ino=ino,
                             checksum=checksum)
            elif kind == "nod":
                mode, uid, gid, t = int(rest[0], 8), int(rest[1]), int(rest[2]), rest[3]
                rdev = (int(rest[4]), int(rest[5])) if t in "cb" else (0, 0)
                out += entry(name, NODES[t] | mode, uid, gid, 1, mtime, rdev=rdev, ino=ino, checksum=checksum)
            else:
                raise ValueError(f"unknown entry type {kind!r}")
        except (IndexError, KeyError, ValueError) as e:
            sys.exit(f"{list_path}:{lineno}: bad entry: {line.strip()} ({e})")
    return out, ino


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("list", nargs="+", help="lists, packed in this order")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--mtime", type=int, default=int(os.environ.get("SOURCE_DATE_EPOCH", time.time())))
    ap.add_argument("--pad", type=int, default=0)
    ap.add_argument("--checksum", action="store_true")
    ap.add_argument("--gzip", action="store_true")
    ap.add_argument("--prefix")
    a = ap.parse_args()
    data = build(a.list, a.mtime, a.checksum)
    if len(data) < a.pad:
        data += b"\0" * (a.pad - len(data))
    if a.gzip:
        data = gzip.compress(data, mtime=0)
    if a.prefix:
        data = open(a.prefix, "rb").read() + data
    with open(a.output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
