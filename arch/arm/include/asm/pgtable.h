#pragma once
// The kernel's page tables and the software page-table entry.
#include <telvo/types.h>

/*
 * Software entry bits. The hardware entry lives 512 words after its
 * software entry; young and dirty are tracked by leaving it zero or
 * read-only until the first access or write faults.
 */
#define L_PTE_VALID (1u << 0)
#define L_PTE_PRESENT (1u << 0)
#define L_PTE_YOUNG (1u << 1)
#define L_PTE_DIRTY (1u << 6)
#define L_PTE_RDONLY (1u << 7)
#define L_PTE_USER (1u << 8)
#define L_PTE_XN (1u << 9)
#define L_PTE_SHARED (1u << 10)
#define L_PTE_NONE (1u << 11)

// Memory types (bits 5-2).
#define L_PTE_MT_UNCACHED (0x00u << 2)
#define L_PTE_MT_BUFFERABLE (0x01u << 2)
#define L_PTE_MT_WRITETHROUGH (0x02u << 2)
#define L_PTE_MT_WRITEBACK (0x03u << 2)
#define L_PTE_MT_DEV_SHARED (0x04u << 2)
#define L_PTE_MT_MINICACHE (0x06u << 2)
#define L_PTE_MT_WRITEALLOC (0x07u << 2)
#define L_PTE_MT_DEV_WC (0x09u << 2)
#define L_PTE_MT_DEV_CACHED (0x0bu << 2)
#define L_PTE_MT_DEV_NONSHARED (0x0cu << 2)
#define L_PTE_MT_VECTORS (0x0fu << 2)
#define L_PTE_MT_MASK (0x0fu << 2)

// Hardware second-level bit: not global (user mappings).
#define PTE_EXT_NG (1u << 11)

struct mm_struct;

extern "C" {
// The kernel's first-level table (16 KiB, just below the kernel image).
extern u32 swapper_pg_dir[];

// Writes a software entry and its hardware twin; user entries get the
// instruction cache made coherent first and are not global.
void set_pte_at(struct mm_struct *mm, unsigned long addr, u32 *ptep, u32 pteval);
// The user protection for the read/write/execute/shared bits of vm_flags.
u32 vm_get_page_prot(unsigned long vm_flags);
}
