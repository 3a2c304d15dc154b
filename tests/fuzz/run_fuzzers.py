#!/usr/bin/env python3
"""Runs the fuzz targets briefly, each from a seed corpus made at run time:
by the host's own compressors for the decompressors, from the host tests'
compiled device trees for the device-tree target. A target passes when libFuzzer
finds no crash, leak or sanitizer report in its time."""
import os, shutil, subprocess, sys, tempfile

SECONDS = int(os.environ.get("FUZZ_SECONDS", "15"))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def seed_texts():
    texts = []
    for rel in ("lib/decompress_bunzip2.cpp", "lib/lzo/lzo1x_compress.cpp"):
        with open(os.path.join(TOP, rel), "rb") as f:
            texts.append(f.read()[:4000])
    texts.append(bytes(300) + b"telvo" * 40 + bytes(100))
    return texts


def compress(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def make_seeds(name, corpus, build="build"):
    os.makedirs(corpus)
    seeds = []
    if name == "of_unflatten":
        # The device trees compiled for the host tests.
        fixtures = os.path.join(build, "host", "fixtures")
        for dtb in sorted(os.listdir(fixtures)):
            with open(os.path.join(fixtures, dtb), "rb") as f:
                seeds.append(f.read())
    for i, text in enumerate(seed_texts() if name != "of_unflatten" else []):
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
    """(directory, binary) of every fuzz target: the decoders', and the
    device-tree one built in its own project (host/fuzz)."""
    found = []
    for sub in ("fuzz-decoders", "fuzz"):
        directory = os.path.abspath(os.path.join(build, "host", sub))
        if os.path.isdir(directory):
            found += [(directory, b) for b in sorted(os.listdir(directory)) if b.endswith("_fuzz")]
    return found


def run(build, seconds=SECONDS):
    passed = failed = 0
    if not targets(build):
        print("fuzz: no fuzz targets built (clang missing?)")
        return 0, 1
    for directory, binary in targets(build):
        name = binary[:-len("_fuzz")]
        with tempfile.TemporaryDirectory() as d:
            corpus = os.path.join(d, "corpus")
            make_seeds(name, corpus, build)
            r = subprocess.run([os.path.join(directory, binary), corpus,
                                f"-max_total_time={seconds}", "-rss_limit_mb=2048",
                                "-timeout=20", "-print_final_stats=0",
                                f"-artifact_prefix={d}/"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=d)
            if r.returncode == 0:
                passed += 1
                print(f"fuzz {name}: ok")
            else:
                failed += 1
                print(f"fuzz {name}: FAILED")
                print(r.stdout.decode(errors="replace")[-4000:])
                for art in os.listdir(d):
                    if art.startswith(("crash-", "leak-", "timeout-", "oom-")):
                        keep = os.path.join(directory, art)
                        shutil.copy(os.path.join(d, art), keep)
                        print(f"fuzz {name}: input kept in {keep}")
    return passed, failed


if __name__ == "__main__":
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    p, f = run(build)
    print(f"{p} passed, {f} failed")
    sys.exit(1 if f else 0)
