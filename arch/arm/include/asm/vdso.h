#pragma once
// The vDSO built into the image, and its mapping into programs.
#include <telvo/types.h>

struct page;
struct mm_struct;
struct vm_special_mapping;
struct vm_area_struct;

extern "C" {
// The embedded image, page-aligned, whole pages.
extern char vdso_start[], vdso_end[];
extern struct page **vdso_text_pagelist;
extern unsigned int vdso_total_pages;
extern struct page *vdso_data_page;
// The CPU's virtual counter can be read from user mode.
extern bool cntvct_ok;

// Hides the counter-based functions of an image when cntvct_ok is false.
void patch_vdso(void *ehdr);
void arm_install_vdso(struct mm_struct *mm, unsigned long addr);
int vdso_mremap(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
}
