#!/usr/bin/env python3
"""Runs the fuzz targets (tests/fuzz/<name>_fuzz.cpp, built into
build/host/fuzz/) briefly, each from a seed corpus made at run time: by the
host's own compressors for the decompressors, from the host tests' compiled
device trees for the device-tree target, and built here for the
netlink-attribute and BER targets; the inputs kept in fixtures/<name>/ seed
it too. A target passes when libFuzzer finds no crash, leak or sanitizer
report in its time. An input that crashes or leaks is kept in
fixtures/<name>/, where the host tests replay it (fuzz_replay_test.cpp):
commit it with the fix, as the fault's regression test."""
import os, shutil, struct, subprocess, sys, tempfile

SECONDS = int(os.environ.get("FUZZ_SECONDS", "15"))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(TOP, "tests", "fuzz", "fixtures")


def seed_texts():
    texts = []
    for rel in ("lib/decompress_bunzip2.cpp", "lib/lzo/lzo1x_compress.cpp"):
        with open(os.path.join(TOP, rel), "rb") as f:
            texts.append(f.read()[:4000])
    texts.append(bytes(300) + b"telvo" * 40 + bytes(100))
    return texts


def compress(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def nla(kind, payload, flags=0):
    """One netlink attribute, padded to 4 bytes."""
    a = struct.pack("<HH", 4 + len(payload), kind | flags) + payload
    return a + bytes(-len(a) % 4)


def nlattr_seeds():
    """Streams for the fuzz policy (tests/fuzz/nlattr_fuzz.cpp), behind a
    byte of validation mode bits."""
    inner = nla(2, b"\x05") + nla(6, b"eth0\0")
    stream = (nla(2, b"\x07") + nla(3, struct.pack("<H", 80)) + nla(4, struct.pack("<I", 9)) +
              nla(5, struct.pack("<Q", 1 << 40)) + nla(6, b"name\0") + nla(7, b"") +
              nla(8, struct.pack("<Q", 250)) + nla(9, inner, 0x8000) +
              nla(10, nla(1, inner, 0x8000) + nla(1, b""), 0x8000) + nla(11, b"abc\0") +
              nla(12, b"\x01\x02\x03") + nla(13, b"\xff") + nla(16, struct.pack("<q", -3)) +
              nla(17, struct.pack("<II", 1, 3)) + nla(19, b"\x01\x00") + nla(21, b"\x04") +
              nla(22, struct.pack("<h", -2)) + nla(24, struct.pack("<Q", 0xf0)) +
              nla(26, struct.pack("<q", 7)) + nla(27, b"abcd") + nla(28, struct.pack("<I", 4)) +
              nla(29, b"sixsix"))
    deep = nla(2, b"\x01")
    for _ in range(11):
        deep = nla(9, deep, 0x8000)
    return [bytes([mode]) + body for mode in (0, 31, 3)
            for body in (stream, deep, stream + b"\x01\x02", inner)]


def ber(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([tag, n])
    elif n < 0x100:
        head = bytes([tag, 0x81, n])
    else:
        head = bytes([tag, 0x82, n >> 8, n & 0xff])
    return head + content


def asn1_seeds():
    """BER data for the four fuzz grammars (tests/fuzz/asn1_fuzz.cpp),
    behind a byte choosing the grammar."""
    rsa = bytes.fromhex("2a864886f70d010101")
    cn = bytes.fromhex("550403")
    cert = ber(0x30, ber(0xa0, ber(0x02, b"\x02")) + ber(0x02, b"\x10\x01") +
               ber(0x30, ber(0x06, rsa) + ber(0x05, b"")) +
               ber(0x31, ber(0x30, ber(0x06, cn) + ber(0x0c, b"telvo")) +
                   ber(0x30, ber(0x06, bytes.fromhex("550406")) + ber(0x13, b"XX"))) +
               ber(0x04, b"key") + ber(0x30, ber(0x30, ber(0x06, rsa) + ber(0x01, b"\xff")) + ber(0x04, bytes(200))))
    indefinite = (b"\x30\x80" + ber(0x02, b"\x01") + b"\x30\x80" + ber(0x06, rsa) + b"\x00\x00" +
                  ber(0x31, ber(0x30, ber(0x06, cn) + b"\xa1\x80" + ber(0x04, b"x") + b"\x00\x00")) +
                  ber(0x01, b"\x00") + ber(0x30, b"\x24\x80" + ber(0x04, b"ab") + b"\x00\x00") + b"\x00\x00")
    tree = ber(0x30, ber(0x02, b"\x01") + ber(0x30, ber(0x02, b"\x02") + ber(0x30, ber(0x02, b"\x03"))) +
               ber(0x30, ber(0x02, b"\x04")))
    oids = ber(0x31, ber(0xa0, b"") + ber(0x30, ber(0x06, rsa) + ber(0x06, cn) + ber(0x06, b"\x2a\x86")))
    return [b"\x00" + cert, b"\x00" + indefinite, b"\x01" + tree, b"\x02" + cert,
            b"\x02" + indefinite, b"\x03" + oids, b"\x00" + ber(0x06, rsa)]


def make_seeds(name, corpus, build="build"):
    os.makedirs(corpus)
    seeds = []
    if name == "nlattr":
        seeds = nlattr_seeds()
    elif name == "asn1":
        seeds = asn1_seeds()
    elif name == "mount_options":
        # First byte: bit 0 the legacy adapter, bit 1 one parameter a line.
        for mode in range(4):
            sep = b"\n" if mode & 2 else b","
            for opts in ([b"ro", b"size=0x1f", b"mode=17", b"noacl", b"sync=yes", b"source=/dev/x"],
                         [b"", b"=x", b"policy=safe", b"fd=2147483647", b"old=1", b"label=", b"max=18446744073709551615"]):
                seeds.append(bytes([mode]) + sep.join(opts))
    elif name == "id_map":
        seeds = [b"0 1000 1\n", b"0 0 4294967295", b"  1 2 3\n4 5 6\n",
                 b"".join(b"%d %d 1\n" % (i, i + 100000) for i in range(340)),
                 b"0 0 10\n5 20 1\n", b"0 0 1\n\n"]
    if name == "of_unflatten":
        # The device trees compiled for the host tests.
        fixtures = os.path.join(build, "host", "fixtures")
        for dtb in sorted(os.listdir(fixtures)):
            with open(os.path.join(fixtures, dtb), "rb") as f:
                seeds.append(f.read())
    for i, text in enumerate(seed_texts() if name not in ("of_unflatten", "nlattr", "asn1", "mount_options", "id_map") else []):
        if name == "bunzip2":
            # First byte: bit 0 reads through fill.
            seeds.append(bytes([i * 2]) + compress(["bzip2", "-c", "-1"], text))
            seeds.append(bytes([i * 2 + 1]) + compress(["bzip2", "-c", "-9"], text))
        elif name == "unlzma":
            seeds.append(bytes([i * 2]) + compress(
                ["xz", "-c", "--format=lzma", "--lzma1=preset=1,dict=64KiB"], text))
            seeds.append(bytes([i * 2 + 1]) + compress(
                ["xz", "-c", "--format=lzma", "--lzma1=preset=6,dict=4KiB,lc=1,lp=2,pb=0"], text))
        else:
            # Two bytes of capacity, then data to compress and decode.
            seeds.append(bytes([0x40, 0]) + text)
    for i, s in enumerate(seeds):
        with open(os.path.join(corpus, f"seed{i}"), "wb") as f:
            f.write(s)


def targets(build):
    """(name, binary) of every fuzz target built."""
    directory = os.path.abspath(os.path.join(build, "host", "fuzz"))
    if not os.path.isdir(directory):
        return []
    return [(b[:-len("_fuzz")], os.path.join(directory, b))
            for b in sorted(os.listdir(directory)) if b.endswith("_fuzz")]


def run(build, seconds=SECONDS):
    passed = failed = 0
    if not targets(build):
        print("fuzz: no fuzz targets built (clang missing?)")
        return 0, 1
    for name, binary in targets(build):
        fixtures = os.path.join(FIXTURES, name)
        with tempfile.TemporaryDirectory() as d:
            corpus = os.path.join(d, "corpus")
            make_seeds(name, corpus, build)
            # libFuzzer adds what it finds to the first directory only.
            dirs = [corpus] + ([fixtures] if os.path.isdir(fixtures) else [])
            r = subprocess.run([binary] + dirs +
                               [f"-max_total_time={seconds}", "-rss_limit_mb=2048",
                                "-timeout=20", "-print_final_stats=0",
                                f"-artifact_prefix={d}/"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=d)
            if r.returncode == 0:
                passed += 1
                print(f"fuzz {name}: ok")
                continue
            failed += 1
            print(f"fuzz {name}: FAILED")
            print(r.stdout.decode(errors="replace")[-4000:])
            for art in sorted(os.listdir(d)):
                # Crashes and leaks replay quickly in the host tests; time-outs
                # and memory exhaustion stay with the build.
                keep_dir = fixtures if art.startswith(("crash-", "leak-")) else os.path.dirname(binary)
                if art.startswith(("crash-", "leak-", "timeout-", "oom-")):
                    os.makedirs(keep_dir, exist_ok=True)
                    keep = os.path.join(keep_dir, art)
                    shutil.copy(os.path.join(d, art), keep)
                    print(f"fuzz {name}: input kept in {keep}")
    return passed, failed


if __name__ == "__main__":
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    p, f = run(build)
    print(f"{p} passed, {f} failed")
    sys.exit(1 if f else 0)
