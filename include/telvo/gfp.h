#pragma once
// Allocation-context flags.
#include <telvo/types.h>

#define __GFP_DMA 0x01u
#define __GFP_HIGHMEM 0x02u
#define __GFP_ZERO 0x100u
#define __GFP_DIRECT_RECLAIM 0x400u
#define __GFP_KSWAPD_RECLAIM 0x800u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_HIGH 0x20u
#define __GFP_NOWARN 0x2000u
#define __GFP_NOFAIL 0x8000u
#define __GFP_ACCOUNT 0x400000u

#define GFP_ATOMIC 0xa20u
#define GFP_NOWAIT 0x800u
#define GFP_KERNEL 0xcc0u
#define GFP_NOIO 0xc00u
#define GFP_NOFS 0xc40u

static inline bool gfpflags_allow_blocking(gfp_t gfp) { return gfp & __GFP_DIRECT_RECLAIM; }
