// Memory management core.
#include <telvo/mm.h>

extern "C" {
// Set by the architecture's low-memory bounds once the memory map is known.
void *high_memory;
}

/*
 * TODO: the VMA tree and the generic fault handler. Until they exist no
 * address space has a mapping: every lookup fails with the lock released,
 * and a fault that got this far is a segmentation fault.
 */
extern "C" struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long addr,
							struct pt_regs *regs)
{
	return nullptr;
}

extern "C" vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
				      struct pt_regs *regs)
{
	return VM_FAULT_SIGSEGV;
}

extern "C" void mmap_read_unlock(struct mm_struct *mm) {}
