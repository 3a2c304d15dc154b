/*
 * The kernel's own address space: no mappings of its own, the kernel page
 * tables, and the locks that guard the installation of kernel PTE tables.
 */
#include <telvo/mm.h>
#include <telvo/pgtable.h>

extern "C" {
constinit struct mm_struct init_mm = {
	{},
	{ { .ma_external_lock = nullptr }, nullptr, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU | MT_FLAGS_LOCK_EXTERN },
	(pgd_t *)swapper_pg_dir,
	ATOMIC_INIT(2),
	ATOMIC_INIT(1),
	ATOMIC_LONG_INIT(0),
	0,
	__SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	__RWSEM_INITIALIZER(init_mm.mmap_lock),
	0,
};
}
