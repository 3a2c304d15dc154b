#pragma once
/*
 * Mapping requests from user space, overcommit accounting and the
 * address-space layout.
 */
#include <telvo/types.h>
#include <telvo/percpu_counter.h>
#include <telvo/mm.h>

#define PROT_NONE 0x0
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define PROT_EXEC 0x4

#define MAP_SHARED 0x01
#define MAP_PRIVATE 0x02
#define MAP_SHARED_CHECKED 0x03
#define MAP_TYPE 0x0f
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
#define MAP_GROWSDOWN 0x0100
#define MAP_LOCKED 0x2000
#define MAP_NORESERVE 0x4000
#define MAP_POPULATE 0x8000
#define MAP_NOPREFAULT 0x10000
#define MAP_HUGETLB 0x40000
#define MAP_SYNC 0x80000
#define MAP_FIXED_NOCLOBBER 0x100000
// Every flag a plain shared mapping accepted before the checked type existed.
#define LEGACY_MAP_MASK 0x7c07f933UL

#define MS_ASYNC 1
#define MS_INVALIDATE 2
#define MS_SYNC 4

#define OVERCOMMIT_GUESS 0
#define OVERCOMMIT_ALWAYS 1
#define OVERCOMMIT_NEVER 2

// Lowest address the user pages tables cover.
#define FIRST_USER_ADDRESS 0x2000UL

struct file;
struct mm_struct;
extern "C" unsigned long stack_guard_gap;

// Where a mapping's claim starts: a stack keeps its guard gap free below it.
static inline unsigned long vm_start_gap(struct vm_area_struct *vma)
{
	unsigned long start = vma->vm_start;
	if (vma->vm_flags & VM_GROWSDOWN) {
		start -= stack_guard_gap;
		if (start > vma->vm_start)
			start = 0;
	}
	return start;
}

struct list_head;
struct rlimit;

extern "C" {
extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern unsigned long sysctl_overcommit_kbytes;
extern unsigned long sysctl_user_reserve_kbytes;
extern unsigned long sysctl_admin_reserve_kbytes;
extern unsigned long mmap_min_addr;
extern int randomize_va_space;
extern struct percpu_counter vm_committed_as;
extern int vm_committed_as_batch;

unsigned long vm_commit_limit(void);
unsigned long vm_memory_committed(void);
[[nodiscard]] int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin);
[[nodiscard]] int security_vm_enough_memory_mm(struct mm_struct *mm, long pages);
void vm_unacct_memory(long pages);
// The sysctl writes: 0 or a negative error; a ratio and a kbytes value reset each other.
[[nodiscard]] int overcommit_policy_set(int policy);
[[nodiscard]] int overcommit_ratio_set(int ratio);
[[nodiscard]] int overcommit_kbytes_set(unsigned long kbytes);

struct vm_unmapped_area_info {
#define VM_UNMAPPED_AREA_TOPDOWN 1
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
};
unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info);
unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags);
unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags);
unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags);
void arch_pick_mmap_layout(struct mm_struct *mm, struct rlimit *rlim_stack);
// Randomised program layout: the stack top and the heap start.
unsigned long randomize_stack_top(unsigned long stack_top);
// vm_mmap_pgoff with a byte offset, which must be page-aligned.
unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flag, unsigned long offset);
unsigned long arch_randomize_brk(struct mm_struct *mm);

unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long pgoff, unsigned long *populate, struct list_head *uf);
unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff, struct list_head *uf);
unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff);
long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		     unsigned long fd, unsigned long pgoff);
[[nodiscard]] int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf);
int __vm_munmap(unsigned long start, size_t len, bool downgrade);
int vm_munmap(unsigned long start, size_t len);
bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages);
void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages);
void exit_mmap(struct mm_struct *mm);
// Test hook: a non-zero result fails mmap_region after its checks.
extern int (*ktest_mmap_region_fault)(void);
}
