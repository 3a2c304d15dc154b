#pragma once
/*
 * Page-table entries as the generic memory code sees them: a first-level
 * entry is a pair of 1 MiB descriptors covering 2 MiB (the pmd, folded
 * into the pgd), a PTE is the 32-bit software entry.
 */
#include <telvo/types.h>

typedef u32 pteval_t;
typedef u32 pmdval_t;
typedef pteval_t pte_t;
typedef pmdval_t pmd_t;
// Both descriptors of one 2 MiB slot.
typedef pmdval_t pgd_t[2];
typedef pgd_t p4d_t;
typedef pgd_t pud_t;
typedef unsigned long pgprot_t;

#define pte_val(x) (x)
#define __pte(x) ((pte_t)(x))
#define pgprot_val(x) (x)
#define __pgprot(x) ((pgprot_t)(x))
