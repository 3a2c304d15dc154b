#!/usr/bin/env bash
# Installs what building, running and testing the image needs through apt-get and dpkg,
# and unpacks the armel builds of the dependency libraries into a build-local sysroot.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${SYSROOT:-$top/build/sysroot-armel}
sysroot32=${SYSROOT32:-$top/build/sysroot-i386}

host_pkgs=(gcc-arm-none-eabi libstdc++-arm-none-eabi-dev libnewlib-arm-none-eabi
           qemu-system-arm cmake ninja-build g++ make
           libgtest-dev googletest libbenchmark-dev
           libfdt-dev zlib1g-dev liblz4-dev libzstd-dev liblzma-dev libxxhash-dev
           cpio xz-utils device-tree-compiler ca-certificates
           gzip bzip2 lzop lz4 zstd liblzo2-dev clang libclang-rt-dev
           g++-multilib qemu-user)
armel_pkgs=(libfdt-dev libfdt1 zlib1g-dev zlib1g liblz4-dev liblz4-1 libzstd-dev libzstd1
            liblzma-dev liblzma5 libxxhash-dev libxxhash0)
# The 32-bit host tests link these (tests/host/m32).
i386_pkgs=(libfdt-dev libfdt1)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${host_pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_update=0
for arch in armel armhf i386; do
    if ! dpkg --print-foreign-architectures | grep -qx $arch; then
        "${sudo_cmd[@]}" dpkg --add-architecture $arch
        need_update=1
    fi
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
    echo "bootstrap: installing ${missing[*]:-(foreign architectures)}"
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# unpack_sysroot DIR ARCH PACKAGE...: the packages' files under DIR, once.
unpack_sysroot() {
    local dir=$1 arch=$2
    shift 2
    if [ -f "$dir/.complete" ]; then return; fi
    echo "bootstrap: unpacking $arch dependency libraries into $dir"
    rm -rf "$dir"
    mkdir -p "$dir/debs"
    (cd "$dir/debs" && for p in "$@"; do
        apt-get download -q "$p:$arch" || {
            "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
            apt-get download -q "$p:$arch"; }
    done)
    for d in "$dir"/debs/*.deb; do dpkg-deb -x "$d" "$dir"; done
    touch "$dir/.complete"
}
unpack_sysroot "$sysroot" armel "${armel_pkgs[@]}"
unpack_sysroot "$sysroot32" i386 "${i386_pkgs[@]}"
# The images carry Debian's static busybox: armel (soft-float) for the plain
# image and the user suite, armhf (hard-float, VFP) beside it.
unpack_sysroot "${BUSYBOX_ARMEL:-$top/build/busybox-armel}" armel busybox-static
unpack_sysroot "${BUSYBOX_ARMHF:-$top/build/busybox-armhf}" armhf busybox-static
