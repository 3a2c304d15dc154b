#!/usr/bin/env python3
"""Wraps a raw kernel image in the 64-byte legacy boot-loader header
(big-endian; QEMU and U-Boot load it at the load address and enter it)."""
import os, struct, sys, zlib

MAGIC = 0x27051956
LOAD = ENTRY = 0x40208000  # RAM base of the virt machine + 0x208000
OS_TYPE, ARCH, IMAGE_TYPE, COMPRESSION = 5, 2, 2, 0

def main(src, dst, load=LOAD):
    data = open(src, "rb").read()
    name = b"Telvo".ljust(32, b"\0")
    def header(hcrc):
        return struct.pack(">7I4B32s", MAGIC, hcrc, int(os.environ.get("SOURCE_DATE_EPOCH", "0")),
                           len(data), load, load, zlib.crc32(data) & 0xffffffff,
                           OS_TYPE, ARCH, IMAGE_TYPE, COMPRESSION, name)
    hcrc = zlib.crc32(header(0)) & 0xffffffff
    with open(dst, "wb") as f:
        f.write(header(hcrc) + data)

if __name__ == "__main__":
    load = int(sys.argv[3], 0) if len(sys.argv) > 3 else LOAD
    main(sys.argv[1], sys.argv[2], load)
