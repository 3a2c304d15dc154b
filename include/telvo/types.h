#pragma once
// Fixed-width kernel types. Built on the compiler's own definitions so the same
// header serves the ARM image (32-bit long) and the host tests (64-bit long).
#include <stddef.h>
#include <stdint.h>

// Spelled out rather than taken from <stdint.h>: the bare-metal ARM
// compiler makes uint32_t an unsigned long, and "%x" must fit u32 everywhere.
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;

typedef u16 __le16;
typedef u16 __be16;
typedef u32 __le32;
typedef u32 __be32;
typedef u64 __le64;
typedef u64 __be64;

// The signed counterpart of size_t: int on 32-bit ARM, long on the host.
typedef __PTRDIFF_TYPE__ ssize_t;
typedef unsigned int gfp_t;
typedef u32 phys_addr_t;
typedef u64 dma_addr_t;
// File offsets: 64 bits; the host's C library spells the same type as long.
#if defined(TELVO_HOST) && __SIZEOF_LONG__ == 8
typedef long loff_t;
#else
typedef long long loff_t;
#endif

#define BITS_PER_LONG (__SIZEOF_LONG__ * 8)
#define BITS_PER_LONG_LONG 64

// File mode bits (type and permissions).
typedef unsigned short umode_t;
typedef int pid_t;
