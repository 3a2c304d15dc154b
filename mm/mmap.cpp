/*
 * The mappings of an address space: kept in its maple tree (each over
 * [vm_start, vm_end - 1]), found by address, linked into their file's
 * interval tree, and moved by adjust, merge, expand and split.
 *
 * Every change preallocates its tree nodes before it takes a file or
 * anon_vma lock, so nothing allocates while those are held. Lock order:
 * i_mmap_rwsem -> anon_vma root rwsem -> the i_pages lock.
 */
#include <telvo/mm.h>
#include <telvo/rmap.h>
#include <telvo/fs.h>
#include <telvo/mutex.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/bitops.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <asm/pgtable.h>

extern "C" {
int sysctl_max_map_count = 65530;
}

static DEFINE_MUTEX(mm_all_locks_mutex);

#define for_each_vma_mas(mas, vma) \
	while (((vma) = (struct vm_area_struct *)mas_find((mas), ULONG_MAX)) != nullptr)

// TODO: uprobes watch file mappings; nothing to tell them yet.
static inline void uprobe_mmap(struct vm_area_struct *vma) {}
static inline void uprobe_munmap(struct vm_area_struct *vma, unsigned long start, unsigned long end) {}

static inline void i_mmap_lock_write(struct address_space *mapping) __no_thread_safety_analysis
{
	down_write(&mapping->i_mmap_rwsem);
}
static inline void i_mmap_unlock_write(struct address_space *mapping) __no_thread_safety_analysis
{
	up_write(&mapping->i_mmap_rwsem);
}
// The i_pages lock brackets every change of i_mmap.
static inline void flush_dcache_mmap_lock(struct address_space *mapping) __no_thread_safety_analysis
{
	spin_lock(&mapping->i_pages.xa_lock);
}
static inline void flush_dcache_mmap_unlock(struct address_space *mapping) __no_thread_safety_analysis
{
	spin_unlock(&mapping->i_pages.xa_lock);
}

extern "C" {

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	unsigned long index = addr;

	return (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX);
}

struct vm_area_struct *vma_lookup(struct mm_struct *mm, unsigned long addr)
{
	return (struct vm_area_struct *)mtree_load(&mm->mm_mt, addr);
}

struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr, unsigned long end_addr)
{
	unsigned long index = start_addr;

	if (end_addr <= start_addr)
		return nullptr;
	return (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, end_addr - 1);
}

struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev)
{
	MA_STATE(mas, &mm->mm_mt, addr, addr);
	struct vm_area_struct *vma;

	rcu_read_lock();
	vma = (struct vm_area_struct *)mas_walk(&mas);
	*pprev = (struct vm_area_struct *)mas_prev(&mas, 0);
	if (!vma)
		vma = (struct vm_area_struct *)mas_next(&mas, ULONG_MAX);
	rcu_read_unlock();
	return vma;
}

void vma_mas_store(struct vm_area_struct *vma, struct ma_state *mas)
{
	mas_set_range(mas, vma->vm_start, vma->vm_end - 1);
	mas_store_prealloc(mas, vma);
}

void vma_mas_remove(struct vm_area_struct *vma, struct ma_state *mas)
{
	mas->index = vma->vm_start;
	mas->last = vma->vm_end - 1;
	mas_store_prealloc(mas, nullptr);
}

} // extern "C"

// Clears [start, end) in the tree.
static void vma_mas_szero(struct ma_state *mas, unsigned long start, unsigned long end)
{
	mas_set_range(mas, start, end - 1);
	mas_store_prealloc(mas, nullptr);
}

static void __vma_link_file(struct vm_area_struct *vma, struct address_space *mapping)
{
	if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
		atomic_inc(&mapping->i_mmap_writable);
	flush_dcache_mmap_lock(mapping);
	vma_interval_tree_insert(vma, &mapping->i_mmap);
	flush_dcache_mmap_unlock(mapping);
}

static void __remove_shared_vm_struct(struct vm_area_struct *vma, struct address_space *mapping)
{
	if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
		atomic_dec(&mapping->i_mmap_writable);
	flush_dcache_mmap_lock(mapping);
	vma_interval_tree_remove(vma, &mapping->i_mmap);
	flush_dcache_mmap_unlock(mapping);
}

// Chains change keys with their VMA: out of their trees before, back after.
static void anon_vma_interval_tree_pre_update_vma(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
}

static void anon_vma_interval_tree_post_update_vma(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
}

extern "C" {

void unlink_file_vma(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;

	if (!file)
		return;
	struct address_space *mapping = file->f_mapping;
	i_mmap_lock_write(mapping);
	__remove_shared_vm_struct(vma, mapping);
	i_mmap_unlock_write(mapping);
}

int vma_link(struct mm_struct *mm, struct vm_area_struct *vma)
{
	MA_STATE(mas, &mm->mm_mt, 0, 0);
	struct address_space *mapping = nullptr;

	if (mas_preallocate(&mas, vma, GFP_KERNEL))
		return -ENOMEM;
	if (vma->vm_file) {
		mapping = vma->vm_file->f_mapping;
		i_mmap_lock_write(mapping);
	}
	vma_mas_store(vma, &mas);
	if (mapping) {
		__vma_link_file(vma, mapping);
		i_mmap_unlock_write(mapping);
	}
	mm->map_count++;
	return 0;
}

void vma_close(struct vm_area_struct *vma)
{
	if (vma->vm_ops && vma->vm_ops->close) {
		vma->vm_ops->close(vma);
		vma->vm_ops = &vma_dummy_vm_ops;
	}
}

int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		 struct vm_area_struct *insert, struct vm_area_struct *expand)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *next_next = nullptr, *next = find_vma(mm, vma->vm_end);
	struct vm_area_struct *exporter = nullptr, *importer = nullptr, *cloned = nullptr;
	struct address_space *mapping = nullptr;
	struct anon_vma *anon_vma;
	struct file *file = vma->vm_file;
	bool vma_changed = false;
	long adjust_next = 0;
	int remove_next = 0;
	MA_STATE(mas, &mm->mm_mt, 0, 0);

	if (next && !insert) {
		if (end >= next->vm_end) {
			if (next == expand) {
				// next grows over vma, which goes away.
				remove_next = 3;
				struct vm_area_struct *tmp = vma;
				vma = next;
				next = tmp;
			} else {
				remove_next = 1 + (end > next->vm_end);
				if (remove_next == 2)
					next_next = find_vma(mm, next->vm_end);
			}
			exporter = next;
			importer = vma;
			if (remove_next == 2 && !next->anon_vma)
				exporter = next_next;
		} else if (end > next->vm_start) {
			adjust_next = (long)(end - next->vm_start);
			exporter = next;
			importer = vma;
		} else if (end < vma->vm_end) {
			adjust_next = -(long)(vma->vm_end - end);
			exporter = vma;
			importer = next;
		}
		// The anonymous pages that move need the importer to reach them.
		if (exporter && exporter->anon_vma && !importer->anon_vma) {
			importer->anon_vma = exporter->anon_vma;
			int error = anon_vma_clone(importer, exporter);
			if (error)
				return error;
			cloned = importer;
		}
	}

	if (mas_preallocate(&mas, vma, GFP_KERNEL)) {
		if (cloned)
			unlink_anon_vmas(cloned);
		return -ENOMEM;
	}

	if (file) {
		mapping = file->f_mapping;
		uprobe_munmap(vma, vma->vm_start, vma->vm_end);
		if (adjust_next)
			uprobe_munmap(next, next->vm_start, next->vm_end);
		i_mmap_lock_write(mapping);
		if (insert && insert->vm_file)
			__vma_link_file(insert, insert->vm_file->f_mapping);
	}

	anon_vma = vma->anon_vma;
	if (!anon_vma && adjust_next)
		anon_vma = next->anon_vma;
	if (anon_vma) {
		anon_vma_lock_write(anon_vma);
		anon_vma_interval_tree_pre_update_vma(vma);
		if (adjust_next)
			anon_vma_interval_tree_pre_update_vma(next);
	}

	if (file) {
		flush_dcache_mmap_lock(mapping);
		vma_interval_tree_remove(vma, &mapping->i_mmap);
		if (adjust_next)
			vma_interval_tree_remove(next, &mapping->i_mmap);
	}

	if (start != vma->vm_start) {
		if (vma->vm_start < start && (!insert || insert->vm_end != start))
			vma_mas_szero(&mas, vma->vm_start, start);
		else
			vma_changed = true;
		vma->vm_start = start;
	}
	if (end != vma->vm_end) {
		if (vma->vm_end > end) {
			// Unless the successor or the split-off piece takes that range.
			if (vma->vm_end + adjust_next != end && (!insert || insert->vm_start != end))
				vma_mas_szero(&mas, end, vma->vm_end);
		} else {
			vma_changed = true;
		}
		vma->vm_end = end;
	}
	if (vma_changed)
		vma_mas_store(vma, &mas);

	vma->vm_pgoff = pgoff;
	if (adjust_next) {
		next->vm_start += adjust_next;
		next->vm_pgoff += adjust_next >> PAGE_SHIFT;
		vma_mas_store(next, &mas);
	}

	if (file) {
		if (adjust_next)
			vma_interval_tree_insert(next, &mapping->i_mmap);
		vma_interval_tree_insert(vma, &mapping->i_mmap);
		flush_dcache_mmap_unlock(mapping);
	}

	if (remove_next && file) {
		__remove_shared_vm_struct(next, mapping);
		if (remove_next == 2)
			__remove_shared_vm_struct(next_next, mapping);
	} else if (insert) {
		mas_reset(&mas);
		vma_mas_store(insert, &mas);
		mm->map_count++;
	}

	if (anon_vma) {
		anon_vma_interval_tree_post_update_vma(vma);
		if (adjust_next)
			anon_vma_interval_tree_post_update_vma(next);
		anon_vma_unlock_write(anon_vma);
	}

	if (file) {
		i_mmap_unlock_write(mapping);
		uprobe_mmap(vma);
		if (adjust_next)
			uprobe_mmap(next);
	}

	while (remove_next) {
		if (file) {
			uprobe_munmap(next, next->vm_start, next->vm_end);
			fput(file);
		}
		if (next->anon_vma)
			unlink_anon_vmas(next);
		mm->map_count--;
		if (remove_next != 2)
			BUG_ON(vma->vm_end < next->vm_end);
		vm_area_free(next);
		if (remove_next == 2) {
			remove_next = 1;
			next = next_next;
			continue;
		}
		break;
	}
	if (insert && file)
		uprobe_mmap(insert);

	mas_destroy(&mas);
	return 0;
}

} // extern "C"

static bool is_mergeable_vma(struct vm_area_struct *vma, struct file *file, unsigned long vm_flags,
			     struct vm_userfaultfd_ctx vm_userfaultfd_ctx)
{
	if (vma->vm_flags != vm_flags)
		return false;
	if (vma->vm_file != file)
		return false;
	if (vma->vm_ops && vma->vm_ops->close)
		return false;
	return vma->vm_userfaultfd_ctx.ctx == vm_userfaultfd_ctx.ctx;
}

// A neighbour whose chain list is a single entry may share its anon_vma.
static bool is_mergeable_anon_vma(struct anon_vma *anon_vma1, struct anon_vma *anon_vma2,
				  struct vm_area_struct *vma)
{
	if ((!anon_vma1 || !anon_vma2) && (!vma || list_is_singular(&vma->anon_vma_chain)))
		return true;
	return anon_vma1 == anon_vma2;
}

// Whether vma, which starts right after the range, can absorb it.
static bool can_vma_merge_before(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long vm_pgoff,
				 struct vm_userfaultfd_ctx vm_userfaultfd_ctx)
{
	return is_mergeable_vma(vma, file, vm_flags, vm_userfaultfd_ctx) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff == vm_pgoff;
}

// Whether vma, which ends right before the range, can absorb it.
static bool can_vma_merge_after(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
				struct file *file, unsigned long vm_pgoff,
				struct vm_userfaultfd_ctx vm_userfaultfd_ctx)
{
	return is_mergeable_vma(vma, file, vm_flags, vm_userfaultfd_ctx) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff + vma_pages(vma) == vm_pgoff;
}

extern "C" {

struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				 unsigned long end, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long pgoff, struct mempolicy *policy,
				 struct vm_userfaultfd_ctx vm_userfaultfd_ctx, struct anon_vma_name *anon_name)
{
	unsigned long pglen = (end - addr) >> PAGE_SHIFT;
	struct vm_area_struct *mid, *next, *res;
	bool merge_prev = false, merge_next = false;
	int err;

	if (vm_flags & VM_SPECIAL)
		return nullptr;

	mid = find_vma(mm, prev ? prev->vm_end : 0);
	next = mid;
	if (mid && mid->vm_end == end)
		next = find_vma(mm, mid->vm_end);

	if (prev && prev->vm_end == addr &&
	    can_vma_merge_after(prev, vm_flags, anon_vma, file, pgoff, vm_userfaultfd_ctx))
		merge_prev = true;
	if (next && end == next->vm_start &&
	    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen, vm_userfaultfd_ctx))
		merge_next = true;

	if (merge_prev && merge_next && is_mergeable_anon_vma(prev->anon_vma, next->anon_vma, nullptr)) {
		// prev swallows the range, next, and whatever lies between.
		err = __vma_adjust(prev, prev->vm_start, next->vm_end, prev->vm_pgoff, nullptr, prev);
		res = prev;
	} else if (merge_prev) {
		err = __vma_adjust(prev, prev->vm_start, end, prev->vm_pgoff, nullptr, prev);
		res = prev;
	} else if (merge_next) {
		if (prev && addr < prev->vm_end)
			// The range is the tail of prev: hand it to next.
			err = __vma_adjust(prev, prev->vm_start, addr, prev->vm_pgoff, nullptr, next);
		else
			err = __vma_adjust(mid, addr, next->vm_end, next->vm_pgoff - pglen, nullptr, next);
		res = next;
	} else {
		return nullptr;
	}
	return err ? nullptr : res;
}

int vma_expand(struct ma_state *mas, struct vm_area_struct *vma, unsigned long start, unsigned long end,
	       unsigned long pgoff, struct vm_area_struct *next)
{
	struct mm_struct *mm = vma->vm_mm;
	struct address_space *mapping = nullptr;
	struct anon_vma *anon_vma = vma->anon_vma;
	struct file *file = vma->vm_file;
	bool remove_next = false, cloned = false;

	if (next && vma != next && end == next->vm_end) {
		remove_next = true;
		if (next->anon_vma && !vma->anon_vma) {
			anon_vma = next->anon_vma;
			vma->anon_vma = anon_vma;
			int error = anon_vma_clone(vma, next);
			if (error)
				return error;
			cloned = true;
		}
	}

	if (mas_preallocate(mas, vma, GFP_KERNEL)) {
		if (cloned)
			unlink_anon_vmas(vma);
		return -ENOMEM;
	}

	if (file) {
		mapping = file->f_mapping;
		uprobe_munmap(vma, vma->vm_start, vma->vm_end);
		i_mmap_lock_write(mapping);
	}
	if (anon_vma) {
		anon_vma_lock_write(anon_vma);
		anon_vma_interval_tree_pre_update_vma(vma);
	}
	if (file) {
		flush_dcache_mmap_lock(mapping);
		vma_interval_tree_remove(vma, &mapping->i_mmap);
	}

	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_pgoff = pgoff;
	vma_mas_store(vma, mas);

	if (file) {
		vma_interval_tree_insert(vma, &mapping->i_mmap);
		flush_dcache_mmap_unlock(mapping);
	}
	if (remove_next && file)
		__remove_shared_vm_struct(next, mapping);
	if (anon_vma) {
		anon_vma_interval_tree_post_update_vma(vma);
		anon_vma_unlock_write(anon_vma);
	}
	if (file) {
		i_mmap_unlock_write(mapping);
		uprobe_mmap(vma);
	}

	if (remove_next) {
		if (file) {
			uprobe_munmap(next, next->vm_start, next->vm_end);
			fput(file);
		}
		if (next->anon_vma)
			unlink_anon_vmas(next);
		mm->map_count--;
		vm_area_free(next);
	}
	mas_destroy(mas);
	return 0;
}

int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	struct vm_area_struct *n;
	int err;

	if (vma->vm_ops && vma->vm_ops->may_split) {
		err = vma->vm_ops->may_split(vma, addr);
		if (err)
			return err;
	}

	n = vm_area_dup(vma);
	if (!n)
		return -ENOMEM;
	if (new_below) {
		n->vm_end = addr;
	} else {
		n->vm_start = addr;
		n->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}

	err = anon_vma_clone(n, vma);
	if (err) {
		vm_area_free(n);
		return err;
	}
	if (n->vm_file)
		get_file(n->vm_file);
	if (n->vm_ops && n->vm_ops->open)
		n->vm_ops->open(n);

	if (new_below)
		err = __vma_adjust(vma, addr, vma->vm_end, vma->vm_pgoff + ((addr - n->vm_start) >> PAGE_SHIFT), n,
				   nullptr);
	else
		err = __vma_adjust(vma, vma->vm_start, addr, vma->vm_pgoff, n, nullptr);
	if (!err)
		return 0;

	// The new piece never entered the tree: take it apart again.
	n->vm_start = n->vm_end;
	n->vm_pgoff = 0;
	vma_close(n);
	if (n->vm_file)
		fput(n->vm_file);
	unlink_anon_vmas(n);
	vm_area_free(n);
	return err;
}

int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	return __split_vma(mm, vma, addr, new_below);
}

} // extern "C"

// Neighbours a and b can share old's anon_vma when nothing else uses it.
static struct anon_vma *reusable_anon_vma(struct vm_area_struct *old, struct vm_area_struct *a,
					  struct vm_area_struct *b)
{
	bool compatible = a->vm_end == b->vm_start && a->vm_file == b->vm_file &&
			  !((a->vm_flags ^ b->vm_flags) & ~VM_ACCESS_FLAGS) &&
			  b->vm_pgoff == a->vm_pgoff + vma_pages(a);

	if (compatible) {
		struct anon_vma *anon_vma = READ_ONCE(old->anon_vma);
		if (anon_vma && list_is_singular(&old->anon_vma_chain))
			return anon_vma;
	}
	return nullptr;
}

extern "C" {

struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma)
{
	MA_STATE(mas, &vma->vm_mm->mm_mt, vma->vm_end, vma->vm_end);
	struct anon_vma *anon_vma = nullptr;
	struct vm_area_struct *prev, *next;

	next = (struct vm_area_struct *)mas_walk(&mas);
	if (next) {
		anon_vma = reusable_anon_vma(next, vma, next);
		if (anon_vma)
			return anon_vma;
	}
	// The first step back lands on vma itself.
	prev = (struct vm_area_struct *)mas_prev(&mas, 0);
	BUG_ON(prev != vma);
	prev = (struct vm_area_struct *)mas_prev(&mas, 0);
	if (prev)
		anon_vma = reusable_anon_vma(prev, prev, vma);
	return anon_vma;
}

pgprot_t vm_pgprot_modify(pgprot_t oldprot, unsigned long vm_flags)
{
	pgprot_t prot = vm_get_page_prot(vm_flags);
	const pgprot_t device = L_PTE_MT_DEV_SHARED | L_PTE_SHARED | L_PTE_DIRTY | L_PTE_XN;

	// Keep the memory type the backing chose.
	if ((oldprot & L_PTE_MT_MASK) == L_PTE_MT_UNCACHED)
		prot &= ~L_PTE_MT_MASK;
	if ((oldprot & L_PTE_MT_MASK) == L_PTE_MT_BUFFERABLE)
		prot = (prot & ~L_PTE_MT_MASK) | L_PTE_MT_BUFFERABLE;
	if (oldprot == ((oldprot & ~(L_PTE_MT_MASK | device)) | device))
		prot = (prot & ~(L_PTE_MT_MASK | device)) | device;
	return prot;
}

int vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot)
{
	unsigned long vm_flags = vma->vm_flags;
	const struct vm_operations_struct *vm_ops = vma->vm_ops;

	if ((vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return 0;
	if (vm_ops && (vm_ops->page_mkwrite || vm_ops->pfn_mkwrite))
		return 1;
	// The backing chose a protection of its own: leave it.
	if (vm_page_prot != vm_pgprot_modify(vm_page_prot, vm_flags))
		return 0;
	if (vm_flags & VM_UFFD_WP)
		return 1;
	if (vm_flags & VM_PFNMAP)
		return 0;
	// TODO: 1 when the file's backing device writes back dirty pages
	// (inode_to_bdi); the memory-backed files of this build do not.
	return 0;
}

void vma_set_page_prot(struct vm_area_struct *vma)
{
	unsigned long vm_flags = vma->vm_flags;
	pgprot_t prot = vm_pgprot_modify(vma->vm_page_prot, vm_flags);

	if (vma_wants_writenotify(vma, prot))
		prot = vm_pgprot_modify(prot, vm_flags & ~VM_SHARED);
	WRITE_ONCE(vma->vm_page_prot, prot);
}

} // extern "C"

/*
 * mm_take_all_locks marks what it took (bit AS_MM_ALL_LOCKS of a mapping,
 * bit 0 of an anon_vma root's tree pointer) so that each lock is taken
 * once and mm_drop_all_locks releases exactly those.
 */
static void vm_lock_anon_vma(struct anon_vma *anon_vma) __no_thread_safety_analysis
{
	unsigned long *mark = (unsigned long *)&anon_vma->root->rb_root.rb_root.rb_node;

	if (!test_bit(0, mark)) {
		down_write(&anon_vma->root->rwsem);
		BUG_ON(test_and_set_bit(0, mark));
	}
}

static void vm_lock_mapping(struct address_space *mapping) __no_thread_safety_analysis
{
	if (!test_bit(AS_MM_ALL_LOCKS, &mapping->flags)) {
		BUG_ON(test_and_set_bit(AS_MM_ALL_LOCKS, &mapping->flags));
		down_write(&mapping->i_mmap_rwsem);
	}
}

static void vm_unlock_anon_vma(struct anon_vma *anon_vma) __no_thread_safety_analysis
{
	unsigned long *mark = (unsigned long *)&anon_vma->root->rb_root.rb_root.rb_node;

	if (test_bit(0, mark)) {
		BUG_ON(!test_and_clear_bit(0, mark));
		up_write(&anon_vma->root->rwsem);
	}
}

static void vm_unlock_mapping(struct address_space *mapping) __no_thread_safety_analysis
{
	if (test_bit(AS_MM_ALL_LOCKS, &mapping->flags)) {
		up_write(&mapping->i_mmap_rwsem);
		BUG_ON(!test_and_clear_bit(AS_MM_ALL_LOCKS, &mapping->flags));
	}
}

extern "C" {

int mm_take_all_locks(struct mm_struct *mm) __no_thread_safety_analysis
{
	struct vm_area_struct *vma;
	struct anon_vma_chain *avc;
	MA_STATE(mas, &mm->mm_mt, 0, 0);

	mutex_lock(&mm_all_locks_mutex);

	for_each_vma_mas(&mas, vma) {
		if (signal_pending(current))
			goto out_unlock;
	}

	mas_set(&mas, 0);
	for_each_vma_mas(&mas, vma) {
		if (signal_pending(current))
			goto out_unlock;
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_lock_mapping(vma->vm_file->f_mapping);
	}

	mas_set(&mas, 0);
	for_each_vma_mas(&mas, vma) {
		if (signal_pending(current))
			goto out_unlock;
		if (vma->anon_vma)
			list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
				vm_lock_anon_vma(avc->anon_vma);
	}
	return 0;

out_unlock:
	mm_drop_all_locks(mm);
	return -EINTR;
}

void mm_drop_all_locks(struct mm_struct *mm) __no_thread_safety_analysis
{
	struct vm_area_struct *vma;
	struct anon_vma_chain *avc;
	MA_STATE(mas, &mm->mm_mt, 0, 0);

	BUG_ON(!mutex_is_locked(&mm_all_locks_mutex));
	for_each_vma_mas(&mas, vma) {
		if (vma->anon_vma)
			list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
				vm_unlock_anon_vma(avc->anon_vma);
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_unlock_mapping(vma->vm_file->f_mapping);
	}
	mutex_unlock(&mm_all_locks_mutex);
}

} // extern "C"
