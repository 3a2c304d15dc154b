/*
 * The vDSO glue: the embedded image's pages, the start-up patching that
 * hides the counter-based functions when user mode cannot read the
 * counter, and the mapping into programs.
 */
#include <asm/vdso.h>
#include <telvo/vdso_datapage.h>
#include <telvo/elf.h>
#include <telvo/init.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/mm.h>
#include <telvo/mm_types.h>
#include <telvo/sched.h>
#include <telvo/of.h>
#include <telvo/err.h>

extern "C" {
struct page **vdso_text_pagelist;
unsigned int vdso_total_pages;
struct page *vdso_data_page;
bool cntvct_ok;
}

namespace {

struct elfinfo {
	Elf32_Ehdr *hdr;
	Elf32_Sym *dynsym;
	unsigned long dynsymsize;
	char *dynstr;
};

Elf32_Shdr *find_section(Elf32_Ehdr *ehdr, const char *name, unsigned long *size)
{
	auto *sechdrs = (Elf32_Shdr *)((char *)ehdr + ehdr->e_shoff);
	const char *secnames = (const char *)ehdr + sechdrs[ehdr->e_shstrndx].sh_offset;

	for (unsigned int i = 1; i < ehdr->e_shnum; i++) {
		if (strcmp(secnames + sechdrs[i].sh_name, name) == 0) {
			if (size)
				*size = sechdrs[i].sh_size;
			return &sechdrs[i];
		}
	}
	return nullptr;
}

void *section_data(Elf32_Ehdr *ehdr, const Elf32_Shdr *sec)
{
	return sec ? (char *)ehdr + sec->sh_offset : nullptr;
}

// Names are compared without their version suffix.
Elf32_Sym *find_symbol(struct elfinfo *lib, const char *symname)
{
	for (unsigned int i = 0; i < lib->dynsymsize / sizeof(Elf32_Sym); i++) {
		char name[64];
		if (lib->dynsym[i].st_name == 0)
			continue;
		(void)strscpy(name, lib->dynstr + lib->dynsym[i].st_name, sizeof(name));
		char *c = strchr(name, '@');
		if (c)
			*c = 0;
		if (strcmp(symname, name) == 0)
			return &lib->dynsym[i];
	}
	return nullptr;
}

// A symbol without a name: programs no longer find it.
void vdso_nullpatch_one(struct elfinfo *lib, const char *symname)
{
	Elf32_Sym *sym = find_symbol(lib, symname);
	if (sym)
		sym->st_name = 0;
}

bool cntvct_functional()
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "arm,armv7-timer");
	if (!np)
		np = of_find_compatible_node(nullptr, nullptr, "arm,armv8-timer");
	if (!np)
		return false;
	bool ok = !of_property_read_bool(np, "arm,cpu-registers-not-fw-configured");
	of_node_put(np);
	return ok;
}

} // namespace

extern "C" void patch_vdso(void *ehdr)
{
	struct elfinfo einfo = {};

	einfo.hdr = (Elf32_Ehdr *)ehdr;
	einfo.dynsym = (Elf32_Sym *)section_data(einfo.hdr, find_section(einfo.hdr, ".dynsym", &einfo.dynsymsize));
	einfo.dynstr = (char *)section_data(einfo.hdr, find_section(einfo.hdr, ".dynstr", nullptr));
	if (!einfo.dynsym || !einfo.dynstr)
		return;
	// Without a readable counter every time read would fall back to the
	// kernel anyway: let programs call it directly.
	if (!cntvct_ok) {
		vdso_nullpatch_one(&einfo, "__vdso_gettimeofday");
		vdso_nullpatch_one(&einfo, "__vdso_clock_gettime");
		vdso_nullpatch_one(&einfo, "__vdso_clock_gettime64");
	}
}

static int __init vdso_init(void)
{
	if (memcmp(vdso_start, ELFMAG, SELFMAG) != 0) {
		pr_err("VDSO is not a valid ELF object!\n");
		return -ENOEXEC;
	}
	unsigned int text_pages = (unsigned int)((vdso_end - vdso_start) >> PAGE_SHIFT);
	// One more, null: the special mapping reads the list to its end.
	auto **pages = (struct page **)kcalloc(text_pages + 1, sizeof(struct page *), GFP_KERNEL);
	if (!pages)
		return -ENOMEM;

	vdso_data_page = virt_to_page(vdso_data);
	for (unsigned int i = 0; i < text_pages; i++)
		pages[i] = virt_to_page(vdso_start + i * PAGE_SIZE);
	vdso_total_pages = 1 + text_pages;
	cntvct_ok = cntvct_functional();
	patch_vdso(vdso_start);
	vdso_text_pagelist = pages;
	return 0;
}
arch_initcall(vdso_init);

namespace {
struct page *vvar_pages[2];
const struct vm_special_mapping vdso_data_mapping = {
	.name = "[vvar]",
	.pages = vvar_pages,
	.fault = nullptr,
	.mremap = nullptr,
};
struct vm_special_mapping vdso_text_mapping = {
	.name = "[vdso]",
	.pages = nullptr,
	.fault = nullptr,
	.mremap = vdso_mremap,
};
} // namespace

/*
 * "[vvar]" (the data page) at addr, "[vdso]" (the image) one page above;
 * the caller holds the map lock for writing. A failure leaves the program
 * without a vDSO (context.vdso 0).
 */
extern "C" void arm_install_vdso(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma;

	mm->context.vdso = 0;
	if (!vdso_text_pagelist)
		return;
	vvar_pages[0] = vdso_data_page;
	vma = _install_special_mapping(mm, addr, PAGE_SIZE, VM_READ | VM_MAYREAD, &vdso_data_mapping);
	if (IS_ERR(vma))
		return;
	vdso_text_mapping.pages = vdso_text_pagelist;
	addr += PAGE_SIZE;
	vma = _install_special_mapping(mm, addr, (unsigned long)(vdso_total_pages - 1) << PAGE_SHIFT,
				       VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC, &vdso_text_mapping);
	if (!IS_ERR(vma))
		mm->context.vdso = addr;
}

// "[vdso]" moved: the signal and exec code read its address from here.
extern "C" int vdso_mremap(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma)
{
	(void)sm;
	current->mm->context.vdso = new_vma->vm_start;
	return 0;
}
