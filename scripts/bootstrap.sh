#!/usr/bin/env bash
# Installs what building, running and testing the image needs through apt-get and dpkg,
# and unpacks the armel builds of the dependency libraries into a build-local sysroot.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${SYSROOT:-$top/build/sysroot-armel}
stamp=$sysroot/.complete

host_pkgs=(gcc-arm-none-eabi libstdc++-arm-none-eabi-dev libnewlib-arm-none-eabi
           qemu-system-arm cmake ninja-build g++ make
           libgtest-dev googletest libbenchmark-dev
           libfdt-dev zlib1g-dev liblz4-dev libzstd-dev liblzma-dev libxxhash-dev
           cpio xz-utils device-tree-compiler ca-certificates
           gzip bzip2 lzop lz4 zstd liblzo2-dev clang libclang-rt-dev
           g++-multilib qemu-user)
armel_pkgs=(libfdt-dev libfdt1 zlib1g-dev zlib1g liblz4-dev liblz4-1 libzstd-dev libzstd1
            liblzma-dev liblzma5 libxxhash-dev libxxhash0)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${host_pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_update=0
if ! dpkg --print-foreign-architectures | grep -qx armel; then
    "${sudo_cmd[@]}" dpkg --add-architecture armel
    need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
    echo "bootstrap: installing ${missing[*]:-(armel architecture)}"
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$stamp" ]; then
    echo "bootstrap: unpacking armel dependency libraries into $sysroot"
    rm -rf "$sysroot"
    mkdir -p "$sysroot/debs"
    (cd "$sysroot/debs" && for p in "${armel_pkgs[@]}"; do
        apt-get download -q "$p:armel" || {
            "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
            apt-get download -q "$p:armel"; }
    done)
    for d in "$sysroot"/debs/*.deb; do dpkg-deb -x "$d" "$sysroot"; done
    touch "$stamp"
fi
