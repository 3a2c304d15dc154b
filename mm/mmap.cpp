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

/*
 * Creating and removing mappings: the mmap and munmap calls, the free-range
 * search and the teardown of a whole address space.
 */
#include <telvo/mman.h>
#include <telvo/tlb.h>
#include <telvo/swap.h>
#include <telvo/capability.h>
#include <telvo/sched/signal.h>
#include <telvo/printk.h>
#include <telvo/err.h>

extern "C" {
unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;
// TODO: the security layer owns this limit and its sysctl.
unsigned long mmap_min_addr = 32768;
bool ignore_rlimit_data;
int (*ktest_mmap_region_fault)(void);

struct file *fget(unsigned int fd);
long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff);
long sys_munmap(unsigned long addr, size_t len);

// TODO: the descriptor table's lookup comes with the open-file calls.
__attribute__((weak)) struct file *fget(unsigned int fd)
{
	return nullptr;
}
}

namespace {

inline unsigned long rlim_cur(unsigned int limit) { return task_rlimit(current, limit); }

// A sealed file holds the writer count negative.
inline bool mapping_map_writable(struct address_space *mapping)
{
	int c = atomic_read(&mapping->i_mmap_writable);
	do {
		if (c < 0)
			return false;
	} while (!atomic_try_cmpxchg(&mapping->i_mmap_writable, &c, c + 1));
	return true;
}

inline bool is_exec_mapping(unsigned long flags) { return (flags & (VM_WRITE | VM_EXEC | VM_GROWSDOWN)) == VM_EXEC; }
inline bool is_stack_mapping(unsigned long flags) { return flags & VM_GROWSDOWN; }
inline bool is_data_mapping(unsigned long flags)
{
	return (flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE;
}

// Charged against the commit limit: private writable and not marked no-reserve.
inline bool accountable_mapping(unsigned long vm_flags)
{
	return (vm_flags & (VM_NORESERVE | VM_SHARED | VM_WRITE)) == VM_WRITE;
}

// TODO: can_do_mlock belongs to the locking calls; capability 14 or a locked-memory limit.
inline bool can_do_mlock(void)
{
	return rlim_cur(RLIMIT_MEMLOCK) != 0 || capable(14);
}

int mlock_future_check(struct mm_struct *mm, unsigned long flags, unsigned long len)
{
	if (flags & VM_LOCKED) {
		unsigned long locked = (len >> PAGE_SHIFT) + mm->locked_vm;
		unsigned long lock_limit = rlim_cur(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
		if (locked > lock_limit && !capable(14))
			return -EAGAIN;
	}
	return 0;
}

inline unsigned long file_mmap_size_max(struct file *file, struct inode *inode)
{
	umode_t type = inode->i_mode & 0170000;
	// TODO: the unsigned-offset open mode lifts the limit for other files.
	if (type == 0100000 || type == 0060000)
		return ULONG_MAX;
	return 0xffffffffUL;
}

inline bool file_mmap_ok(struct file *file, struct inode *inode, unsigned long pgoff, unsigned long len)
{
	unsigned long maxsize = file_mmap_size_max(file, inode);
	u64 max = (maxsize == ULONG_MAX) ? 0xFFFFFFFF000ULL : maxsize;

	if (len > max)
		return false;
	return (u64)pgoff <= (max - len) >> PAGE_SHIFT;
}

// TODO: the open file's own operations once open files carry them; the inode's stand in.
inline const struct file_operations *file_ops(struct file *file)
{
	return file_inode(file)->i_fop;
}

unsigned long unmapped_area(struct vm_unmapped_area_info *info)
{
	unsigned long length, gap, low_limit;
	struct vm_area_struct *tmp;
	MA_STATE(mas, &current->mm->mm_mt, 0, 0);

	length = info->length + info->align_mask;
	if (length < info->length)
		return -ENOMEM;
	low_limit = info->low_limit;
retry:
	if (mas_empty_area(&mas, low_limit, info->high_limit - 1, length))
		return -ENOMEM;
	gap = mas.index;
	gap += (info->align_offset - gap) & info->align_mask;
	tmp = (struct vm_area_struct *)mas_next(&mas, ULONG_MAX);
	if (tmp && (tmp->vm_flags & VM_GROWSDOWN)) {
		if (vm_start_gap(tmp) < gap + length - 1) {
			low_limit = tmp->vm_end;
			mas_set(&mas, 0);
			goto retry;
		}
	} else {
		tmp = (struct vm_area_struct *)mas_prev(&mas, 0);
		if (tmp && tmp->vm_end > gap) {
			low_limit = tmp->vm_end;
			mas_set(&mas, 0);
			goto retry;
		}
	}
	return gap;
}

unsigned long unmapped_area_topdown(struct vm_unmapped_area_info *info)
{
	unsigned long length, gap, gap_end, high_limit;
	struct vm_area_struct *tmp;
	MA_STATE(mas, &current->mm->mm_mt, 0, 0);

	length = info->length + info->align_mask;
	if (length < info->length)
		return -ENOMEM;
	high_limit = info->high_limit;
retry:
	if (high_limit <= info->low_limit ||
	    mas_empty_area_rev(&mas, info->low_limit, high_limit - 1, length))
		return -ENOMEM;
	gap = mas.last + 1 - info->length;
	gap -= (gap - info->align_offset) & info->align_mask;
	gap_end = mas.last;
	tmp = (struct vm_area_struct *)mas_next(&mas, ULONG_MAX);
	if (tmp && (tmp->vm_flags & VM_GROWSDOWN)) {
		if (vm_start_gap(tmp) <= gap_end) {
			high_limit = vm_start_gap(tmp);
			mas_reset(&mas);
			goto retry;
		}
	} else {
		tmp = (struct vm_area_struct *)mas_prev(&mas, 0);
		if (tmp && tmp->vm_end > gap) {
			high_limit = tmp->vm_start;
			mas_reset(&mas);
			goto retry;
		}
	}
	return gap;
}

void remove_vma(struct vm_area_struct *vma)
{
	vma_close(vma);
	if (vma->vm_file)
		fput(vma->vm_file);
	vm_area_free(vma);
}

void unmap_region(struct mm_struct *mm, struct maple_tree *mt, struct vm_area_struct *vma,
		  struct vm_area_struct *prev, struct vm_area_struct *next, unsigned long start, unsigned long end)
{
	struct mmu_gather tlb;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	unmap_vmas(&tlb, mt, vma, start, end);
	free_pgtables(&tlb, mt, vma, prev ? prev->vm_end : FIRST_USER_ADDRESS, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb);
}

int do_mas_align_munmap(struct ma_state *mas, struct vm_area_struct *vma, struct mm_struct *mm,
			unsigned long start, unsigned long end, struct list_head *uf, bool downgrade)
	__no_thread_safety_analysis
{
	struct vm_area_struct *prev, *next = nullptr;
	struct maple_tree mt_detach;
	int count = 0, error = -ENOMEM;
	unsigned long locked_vm = 0;
	MA_STATE(mas_detach, &mt_detach, 0, 0);

	mt_init_flags(&mt_detach, mas->tree->ma_flags & MT_FLAGS_LOCK_MASK);
	mt_detach.ma_external_lock = &mm->mmap_lock;

	if (vma->vm_start < start) {
		// A split in the middle makes one more mapping.
		if (end < vma->vm_end && mm->map_count >= sysctl_max_map_count)
			goto map_count_exceeded;
		error = __split_vma(mm, vma, start, 0);
		if (error)
			goto start_split_failed;
		vma = find_vma(mm, start);
	}
	prev = nullptr;
	find_vma_prev(mm, vma->vm_start, &prev);

	for (struct vm_area_struct *cur = vma; cur && cur->vm_start < end;) {
		if (cur->vm_end > end) {
			error = __split_vma(mm, cur, end, 1);
			if (error)
				goto userfaultfd_error;
			// The lower part, now in the tree over [cur start, end).
			struct vm_area_struct *lower = vma_lookup(mm, end - 1);
			if (cur == vma)
				vma = lower;
			cur = lower;
		}
		mas_set_range(&mas_detach, cur->vm_start, cur->vm_end - 1);
		error = mas_store_gfp(&mas_detach, cur, GFP_KERNEL);
		if (error)
			goto munmap_gather_failed;
		if (cur->vm_flags & VM_LOCKED)
			locked_vm += vma_pages(cur);
		count++;
		cur = find_vma(mm, cur->vm_end);
	}
	next = find_vma(mm, end);
	// TODO: userfaultfd unmap events with userfaultfd.

	// Point of no return: the range leaves the tree.
	mas_set_range(mas, start, end - 1);
	error = mas_store_gfp(mas, nullptr, GFP_KERNEL);
	if (error)
		goto munmap_gather_failed;
	mm->locked_vm -= locked_vm;
	mm->map_count -= count;

	if (downgrade) {
		if (next && (next->vm_flags & VM_GROWSDOWN))
			downgrade = false;
		else
			downgrade_write(&mm->mmap_lock);
	}

	unmap_region(mm, &mt_detach, vma, prev, next, start, end);

	{
		unsigned long nr_accounted = 0;
		struct vm_area_struct *d;

		if (mm->hiwater_vm < mm->total_vm)
			mm->hiwater_vm = mm->total_vm;
		mas_set(&mas_detach, 0);
		while ((d = (struct vm_area_struct *)mas_find(&mas_detach, ULONG_MAX)) != nullptr) {
			if (d->vm_flags & VM_ACCOUNT)
				nr_accounted += vma_pages(d);
			vm_stat_account(mm, d->vm_flags, -(long)vma_pages(d));
			remove_vma(d);
		}
		vm_unacct_memory((long)nr_accounted);
	}
	__mt_destroy(&mt_detach);
	return downgrade ? 1 : 0;

userfaultfd_error:
munmap_gather_failed:
	__mt_destroy(&mt_detach);
start_split_failed:
map_count_exceeded:
	return error;
}

int do_mas_munmap(struct ma_state *mas, struct mm_struct *mm, unsigned long start, size_t len,
		  struct list_head *uf, bool downgrade)
{
	unsigned long end;
	struct vm_area_struct *vma;

	if ((start & ~PAGE_MASK) || start > TASK_SIZE || len > TASK_SIZE - start)
		return -EINVAL;
	end = start + PAGE_ALIGN(len);
	if (end == start)
		return -EINVAL;
	vma = find_vma_intersection(mm, start, end);
	if (!vma)
		return 0;
	return do_mas_align_munmap(mas, vma, mm, start, end, uf, downgrade);
}

unsigned long count_vma_pages_range(struct mm_struct *mm, unsigned long addr, unsigned long end)
{
	unsigned long nr_pages = 0;
	struct vm_area_struct *vma;
	MA_STATE(mas, &mm->mm_mt, addr, addr);

	while ((vma = (struct vm_area_struct *)mas_find(&mas, end - 1)) != nullptr)
		nr_pages += (min(end, vma->vm_end) - max(addr, vma->vm_start)) >> PAGE_SHIFT;
	return nr_pages;
}

} // namespace

extern "C" {

void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages)
{
	WRITE_ONCE(mm->total_vm, READ_ONCE(mm->total_vm) + npages);
	if (is_exec_mapping(flags))
		mm->exec_vm += npages;
	else if (is_stack_mapping(flags))
		mm->stack_vm += npages;
	else if (is_data_mapping(flags))
		mm->data_vm += npages;
}

bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages)
{
	static bool warned;

	if (mm->total_vm + npages > rlim_cur(RLIMIT_AS) >> PAGE_SHIFT)
		return false;
	if (is_data_mapping(flags) && mm->data_vm + npages > rlim_cur(RLIMIT_DATA) >> PAGE_SHIFT) {
		if (rlim_cur(RLIMIT_DATA) == 0 &&
		    mm->data_vm + npages <= current->signal->rlim[RLIMIT_DATA].rlim_max >> PAGE_SHIFT)
			return true;
		if (!warned) {
			warned = true;
			pr_warn("mmap: %s (%d): VmData %lu exceed data ulimit %lu. Update limits%s.\n", current->comm,
				current->pid, (mm->data_vm + npages) << PAGE_SHIFT, rlim_cur(RLIMIT_DATA),
				ignore_rlimit_data ? "" : " or use boot option ignore_rlimit_data");
		}
		return ignore_rlimit_data;
	}
	return true;
}

unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info)
{
	if (info->flags & VM_UNMAPPED_AREA_TOPDOWN)
		return unmapped_area_topdown(info);
	return unmapped_area(info);
}

unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags)
{
	unsigned long (*get_area)(struct file *, unsigned long, unsigned long, unsigned long, unsigned long);

	if ((flags & MAP_FIXED) && addr < FIRST_USER_ADDRESS)
		return -EINVAL;
	if (len > TASK_SIZE)
		return -ENOMEM;
	get_area = current->mm->get_unmapped_area;
	if (file) {
		const struct file_operations *fops = file_ops(file);
		if (fops && fops->get_unmapped_area)
			get_area = fops->get_unmapped_area;
	}
	// TODO: shared anonymous mappings take the shared-memory policy with tmpfs.
	if (!get_area)
		get_area = arch_get_unmapped_area;
	addr = get_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr > TASK_SIZE - len)
		return -ENOMEM;
	if (addr & ~PAGE_MASK)
		return -EINVAL;
	// TODO: security_mmap_addr with the security layer.
	return addr;
}

unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = nullptr, *prev, *merged;
	unsigned long end = addr + len, charged = 0, pglen = len >> PAGE_SHIFT;
	bool writable_file = file && (vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE);
	int error;

	if (writable_file && !mapping_map_writable(file->f_mapping))
		return -EPERM;

	if (!may_expand_vm(mm, vm_flags, pglen)) {
		unsigned long nr_pages = count_vma_pages_range(mm, addr, end);
		if (!may_expand_vm(mm, vm_flags, pglen - nr_pages)) {
			error = -ENOMEM;
			goto out;
		}
	}
	/*
	 * Everything that can fail for lack of memory comes before the old
	 * range is unmapped, so that a failing MAP_FIXED keeps it.
	 */
	if (accountable_mapping(vm_flags)) {
		if (security_vm_enough_memory_mm(mm, (long)pglen)) {
			error = -ENOMEM;
			goto out;
		}
		charged = pglen;
		vm_flags |= VM_ACCOUNT;
	}
	vma = vm_area_alloc(mm);
	if (!vma || (ktest_mmap_region_fault && ktest_mmap_region_fault())) {
		error = -ENOMEM;
		goto unacct;
	}
	// TODO: shared anonymous memory needs tmpfs (shmem_zero_setup).
	if (!file && (vm_flags & VM_SHARED)) {
		error = -ENOMEM;
		goto unacct;
	}
	if (do_munmap(mm, addr, len, uf)) {
		error = -ENOMEM;
		goto unacct;
	}

	// Extend a neighbour in place when the new range continues it.
	prev = nullptr;
	find_vma_prev(mm, addr, &prev);
	if (!(vm_flags & VM_SPECIAL)) {
		merged = vma_merge(mm, prev, addr, end, vm_flags, nullptr, file, pgoff, nullptr, {}, nullptr);
		if (merged) {
			vm_area_free(vma);
			vma = merged;
			goto expanded;
		}
	}

	vma->vm_start = addr;
	vma->vm_end = end;
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	vma->vm_pgoff = pgoff;

	if (file) {
		vma->vm_file = get_file(file);
		error = file_ops(file)->mmap(file, vma);
		if (error) {
			// Undo whatever the driver mapped before it failed; the VMA was never linked.
			zap_page_range_single(vma, addr, len, nullptr);
			fput(file);
			vma->vm_file = nullptr;
			vm_area_free(vma);
			vma = nullptr;
			goto unacct;
		}
		WARN_ON_ONCE(addr != vma->vm_start);
		addr = vma->vm_start;
		if (vm_flags != vma->vm_flags && prev) {
			merged = vma_merge(mm, prev, vma->vm_start, vma->vm_end, vma->vm_flags, nullptr, vma->vm_file,
					   vma->vm_pgoff, nullptr, {}, nullptr);
			if (merged) {
				fput(vma->vm_file);
				vm_area_free(vma);
				vma = merged;
				vm_flags = vma->vm_flags;
				goto expanded;
			}
		}
		vm_flags = vma->vm_flags;
	} else {
		vma->vm_ops = nullptr;
	}

	error = vma_link(mm, vma);
	if (error) {
		if (vma->vm_file) {
			vma_close(vma);
			fput(vma->vm_file);
		}
		vm_area_free(vma);
		vma = nullptr;
		goto unacct;
	}
expanded:
	vm_stat_account(mm, vm_flags, (long)pglen);
	if (vm_flags & VM_LOCKED) {
		if (vma->vm_flags & VM_SPECIAL)
			vma->vm_flags &= ~VM_LOCKED_MASK;
		else
			mm->locked_vm += pglen;
	}
	vma_set_page_prot(vma);
	if (writable_file)
		atomic_dec(&file->f_mapping->i_mmap_writable);
	return addr;

unacct:
	if (vma)
		vm_area_free(vma);
	if (charged)
		vm_unacct_memory((long)charged);
out:
	if (writable_file)
		atomic_dec(&file->f_mapping->i_mmap_writable);
	return error;
}

unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long pgoff, unsigned long *populate, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	unsigned long vm_flags;

	*populate = 0;
	if (!len)
		return -EINVAL;
	// TODO: the read-implies-exec personality with personalities.
	if (flags & MAP_FIXED_NOCLOBBER)
		flags |= MAP_FIXED;
	if (!(flags & MAP_FIXED)) {
		addr &= PAGE_MASK;
		if (addr && addr < mmap_min_addr)
			addr = PAGE_ALIGN(mmap_min_addr);
	}
	len = PAGE_ALIGN(len);
	if (!len)
		return -ENOMEM;
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return -EOVERFLOW;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;

	addr = get_unmapped_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if ((flags & MAP_FIXED_NOCLOBBER) && find_vma_intersection(mm, addr, addr + len))
		return -EEXIST;

	vm_flags = (prot & (PROT_READ | PROT_WRITE | PROT_EXEC)) | mm->def_flags | VM_MAYREAD | VM_MAYWRITE |
		   VM_MAYEXEC;
	if (flags & MAP_GROWSDOWN)
		vm_flags |= VM_GROWSDOWN;
	if (flags & MAP_LOCKED)
		vm_flags |= VM_LOCKED;
	if (flags & MAP_SYNC)
		vm_flags |= VM_SYNC;
	if ((flags & MAP_LOCKED) && !can_do_mlock())
		return -EPERM;
	if (mlock_future_check(mm, vm_flags, len))
		return -EAGAIN;

	if (file) {
		struct inode *inode = file_inode(file);
		const struct file_operations *fops = file_ops(file);
		unsigned long flags_mask;

		if (!file_mmap_ok(file, inode, pgoff, len))
			return -EOVERFLOW;
		// TODO: memfd seals with memfd.
		flags_mask = LEGACY_MAP_MASK | (fops ? fops->mmap_supported_flags : 0);

		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			flags &= LEGACY_MAP_MASK;
			[[fallthrough]];
		case MAP_SHARED_CHECKED:
			if (flags & ~flags_mask)
				return -EOPNOTSUPP;
			if (prot & PROT_WRITE) {
				if (!(file->f_mode & FMODE_WRITE))
					return -EACCES;
				if (inode->i_flags & 0x100)
					return -ETXTBSY;
			}
			// TODO: append-only files refuse shared writers once inode flags carry it.
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			if (!(file->f_mode & FMODE_WRITE))
				vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
			[[fallthrough]];
		case MAP_PRIVATE:
			if (!(file->f_mode & FMODE_READ))
				return -EACCES;
			// TODO: no-exec mounts refuse VM_EXEC (-EPERM) once mounts carry the flag.
			if (!fops || !fops->mmap)
				return -ENODEV;
			if (vm_flags & VM_GROWSDOWN)
				return -EINVAL;
			break;
		default:
			return -EINVAL;
		}
	} else {
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			if (vm_flags & VM_GROWSDOWN)
				return -EINVAL;
			pgoff = 0;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			break;
		case MAP_PRIVATE:
			pgoff = addr >> PAGE_SHIFT;
			break;
		default:
			return -EINVAL;
		}
	}

	if ((flags & MAP_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
		vm_flags |= VM_NORESERVE;

	addr = mmap_region(file, addr, len, vm_flags, pgoff, uf);
	if (!IS_ERR_VALUE(addr) && ((vm_flags & VM_LOCKED) || (flags & (MAP_POPULATE | MAP_NOPREFAULT)) == MAP_POPULATE))
		*populate = len;
	return addr;
}

unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff)
{
	struct mm_struct *mm = current->mm;
	unsigned long ret, populate;

	// TODO: security_mmap_file with the security layer.
	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	ret = do_mmap(file, addr, len, prot, flag, pgoff, &populate, nullptr);
	up_write(&mm->mmap_lock);
	if (populate)
		mm_populate(ret, populate);
	return ret;
}

long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		     unsigned long fd, unsigned long pgoff)
{
	struct file *file = nullptr;
	long retval;

	if (!(flags & MAP_ANONYMOUS)) {
		// TODO: the audit record of the descriptor with audit.
		file = fget((unsigned int)fd);
		if (!file)
			return -EBADF;
		if (flags & MAP_HUGETLB) {
			fput(file);
			return -EINVAL;
		}
	} else if (flags & MAP_HUGETLB) {
		return -EINVAL;
	}
	retval = (long)vm_mmap_pgoff(file, addr, len, prot, flags, pgoff);
	if (file)
		fput(file);
	return retval;
}

long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff)
{
	return ksys_mmap_pgoff(addr, len, prot, flags, fd, pgoff);
}

int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf)
{
	MA_STATE(mas, &mm->mm_mt, start, start);
	return do_mas_munmap(&mas, mm, start, len, uf, false);
}

int __vm_munmap(unsigned long start, size_t len, bool downgrade) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	MA_STATE(mas, &mm->mm_mt, start, start);
	int ret;

	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	ret = do_mas_munmap(&mas, mm, start, len, nullptr, downgrade);
	if (ret == 1) {
		up_read(&mm->mmap_lock);
		ret = 0;
	} else {
		up_write(&mm->mmap_lock);
	}
	// TODO: userfaultfd_unmap_complete with userfaultfd.
	return ret;
}

int vm_munmap(unsigned long start, size_t len)
{
	return __vm_munmap(start, len, false);
}

long sys_munmap(unsigned long addr, size_t len)
{
	// TODO: untagging of user addresses has nothing to do on this architecture.
	return __vm_munmap(addr, len, true);
}

void exit_mmap(struct mm_struct *mm) __no_thread_safety_analysis
{
	struct mmu_gather tlb;
	struct vm_area_struct *vma;
	unsigned long nr_accounted = 0;
	int count = 0;
	MA_STATE(mas, &mm->mm_mt, 0, 0);

	// TODO: MMU notifier release with MMU notifiers.
	down_read(&mm->mmap_lock);
	vma = (struct vm_area_struct *)mas_find(&mas, ULONG_MAX);
	if (!vma) {
		up_read(&mm->mmap_lock);
		return;
	}
	lru_add_drain();
	// Nothing to flush for the address space: the caches do not alias.
	tlb_gather_mmu_fullmm(&tlb, mm);
	unmap_vmas(&tlb, &mm->mm_mt, vma, 0, ULONG_MAX);
	up_read(&mm->mmap_lock);

	// The out-of-memory killer skips an address space in teardown.
	set_bit(21, &mm->flags);
	down_write(&mm->mmap_lock);
	mt_clear_in_rcu(&mm->mm_mt);
	free_pgtables(&tlb, &mm->mm_mt, vma, FIRST_USER_ADDRESS, 0);
	tlb_finish_mmu(&tlb);

	mas_set(&mas, 0);
	while ((vma = (struct vm_area_struct *)mas_find(&mas, ULONG_MAX)) != nullptr) {
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += vma_pages(vma);
		remove_vma(vma);
		count++;
	}
	BUG_ON(count != mm->map_count);
	__mt_destroy(&mm->mm_mt);
	mm->map_count = 0;
	up_write(&mm->mmap_lock);
	vm_unacct_memory((long)nr_accounted);
}

} // extern "C"

/*
 * The heap, stacks that grow down on demand, and mappings whose pages the
 * kernel supplies.
 */
#include <telvo/init.h>
#include <telvo/kstrtox.h>
#include <telvo/vmstat.h>

namespace {

constexpr unsigned int READ_IMPLIES_EXEC = 0x0400000;
constexpr unsigned long VM_DATA_DEFAULT_FLAGS = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

inline bool vma_is_accessible(struct vm_area_struct *vma) { return vma->vm_flags & VM_ACCESS_FLAGS; }

// The heap and the data segment together against the data limit.
inline bool brk_over_data_limit(struct mm_struct *mm, unsigned long brk)
{
	unsigned long rlim = rlim_cur(RLIMIT_DATA);

	return rlim < RLIM_INFINITY && (brk - mm->start_brk) + (mm->end_data - mm->start_data) > rlim;
}

} // namespace

extern "C" {

int check_brk_limits(unsigned long addr, unsigned long len)
{
	unsigned long mapped_addr;

	if (addr < FIRST_USER_ADDRESS)
		return -EINVAL;
	if (len > TASK_SIZE)
		return -ENOMEM;
	mapped_addr = get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);
	if (IS_ERR_VALUE(mapped_addr))
		return (int)mapped_addr;
	return mlock_future_check(current->mm, current->mm->def_flags, len);
}

// Grows vma (when it ends at addr and matches) or maps a fresh heap VMA.
static int do_brk_flags(struct ma_state *mas, struct vm_area_struct *vma, unsigned long addr, unsigned long len,
			unsigned long flags) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	unsigned long pages = len >> PAGE_SHIFT;

	flags |= VM_DATA_DEFAULT_FLAGS | VM_ACCOUNT | mm->def_flags;
	if (current->personality & READ_IMPLIES_EXEC)
		flags |= VM_EXEC;
	if (!may_expand_vm(mm, flags, pages))
		return -ENOMEM;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;
	if (security_vm_enough_memory_mm(mm, (long)pages))
		return -ENOMEM;

	if (vma && vma->vm_end == addr &&
	    can_vma_merge_after(vma, flags, nullptr, nullptr, addr >> PAGE_SHIFT, {})) {
		mas_set_range(mas, vma->vm_start, addr + len - 1);
		if (mas_preallocate(mas, vma, GFP_KERNEL))
			goto unacct_fail;
		if (vma->anon_vma) {
			anon_vma_lock_write(vma->anon_vma);
			anon_vma_interval_tree_pre_update_vma(vma);
		}
		vma->vm_end = addr + len;
		mas_store_prealloc(mas, vma);
		if (vma->anon_vma) {
			anon_vma_interval_tree_post_update_vma(vma);
			anon_vma_unlock_write(vma->anon_vma);
		}
		goto out;
	}

	vma = vm_area_alloc(mm);
	if (!vma)
		goto unacct_fail;
	vma->vm_ops = nullptr;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_pgoff = addr >> PAGE_SHIFT;
	vma->vm_flags = flags;
	vma->vm_page_prot = vm_get_page_prot(flags);
	mas_set_range(mas, vma->vm_start, vma->vm_end - 1);
	if (mas_store_gfp(mas, vma, GFP_KERNEL)) {
		vm_area_free(vma);
		goto unacct_fail;
	}
	mm->map_count++;
out:
	// TODO: perf_event_mmap with perf.
	mm->total_vm += pages;
	mm->data_vm += pages;
	if (flags & VM_LOCKED)
		mm->locked_vm += pages;
	return 0;

unacct_fail:
	vm_unacct_memory((long)pages);
	return -ENOMEM;
}

// Every failure answers with the old break: only an interrupted lock is an error.
long sys_brk(unsigned long brk) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	unsigned long newbrk, oldbrk, origbrk;
	struct vm_area_struct *brkvma, *next, *prev = nullptr;
	bool populate, downgraded = false;
	MA_STATE(mas, &mm->mm_mt, 0, 0);

	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	origbrk = mm->brk;
	if (brk < mm->start_brk)
		goto out;
	if (brk_over_data_limit(mm, brk))
		goto out;

	newbrk = PAGE_ALIGN(brk);
	oldbrk = PAGE_ALIGN(mm->brk);
	if (oldbrk == newbrk) {
		mm->brk = brk;
		goto success;
	}

	if (brk <= mm->brk) {
		int ret;

		// Only the heap itself may be cut back.
		brkvma = find_vma_intersection(mm, newbrk, oldbrk + 1);
		if (!brkvma || brkvma->vm_start >= oldbrk)
			goto out;
		// Stored first: the unmapping may leave the lock downgraded.
		mm->brk = brk;
		ret = do_mas_align_munmap(&mas, brkvma, mm, newbrk, oldbrk, nullptr, true);
		if (ret == 1) {
			downgraded = true;
			goto success;
		}
		if (!ret)
			goto success;
		mm->brk = origbrk;
		goto out;
	}

	if (check_brk_limits(oldbrk, newbrk - oldbrk))
		goto out;
	// Keep a stack's guard gap and one page clear above the new break.
	next = find_vma(mm, oldbrk);
	if (next && newbrk + PAGE_SIZE > vm_start_gap(next))
		goto out;
	find_vma_prev(mm, oldbrk, &prev);
	brkvma = prev && prev->vm_end > mm->start_brk ? prev : nullptr;
	if (do_brk_flags(&mas, brkvma, oldbrk, newbrk - oldbrk, 0) < 0)
		goto out;
	mm->brk = brk;

success:
	populate = newbrk > oldbrk && (mm->def_flags & VM_LOCKED);
	if (downgraded)
		up_read(&mm->mmap_lock);
	else
		up_write(&mm->mmap_lock);
	// TODO: userfaultfd_unmap_complete with userfaultfd.
	if (populate)
		mm_populate(oldbrk, newbrk - oldbrk);
	return (long)brk;

out:
	up_write(&mm->mmap_lock);
	return (long)origbrk;
}

int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = nullptr;
	unsigned long len;
	int ret;
	bool populate;
	MA_STATE(mas, &mm->mm_mt, addr, addr);

	len = PAGE_ALIGN(request);
	if (len < request)
		return -ENOMEM;
	if (!len)
		return 0;
	if (flags & ~VM_EXEC)
		return -EINVAL;
	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	ret = check_brk_limits(addr, len);
	if (ret)
		goto limits_failed;
	ret = do_mas_munmap(&mas, mm, addr, len, nullptr, false);
	if (ret)
		goto munmap_failed;
	find_vma_prev(mm, addr, &vma);
	ret = do_brk_flags(&mas, vma, addr, len, flags);
	populate = (mm->def_flags & VM_LOCKED) != 0;
	up_write(&mm->mmap_lock);
	// TODO: userfaultfd_unmap_complete with userfaultfd.
	if (populate && !ret)
		mm_populate(addr, len);
	return ret;

munmap_failed:
limits_failed:
	up_write(&mm->mmap_lock);
	return ret;
}

int vm_brk(unsigned long addr, unsigned long len) { return vm_brk_flags(addr, len, 0); }

// Runs with the mmap lock held at least for reading.
int expand_downwards(struct vm_area_struct *vma, unsigned long address) __no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *prev;
	int error = 0;
	MA_STATE(mas, &mm->mm_mt, vma->vm_start, vma->vm_start);

	if (!(vma->vm_flags & VM_GROWSDOWN))
		return -EFAULT;
	address &= PAGE_MASK;
	if (address < mmap_min_addr || address < FIRST_USER_ADDRESS)
		return -EPERM;
	prev = nullptr;
	find_vma_prev(mm, vma->vm_start, &prev);
	if (prev) {
		// Never over the mapping below, and an accessible one keeps the gap.
		if (address < prev->vm_end)
			return -ENOMEM;
		if (!(prev->vm_flags & VM_GROWSDOWN) && vma_is_accessible(prev) &&
		    address - prev->vm_end < stack_guard_gap)
			return -ENOMEM;
	}
	mas_set_range(&mas, address, vma->vm_end - 1);
	if (mas_preallocate(&mas, vma, GFP_KERNEL))
		return -ENOMEM;
	if (anon_vma_prepare(vma)) {
		mas_destroy(&mas);
		return -ENOMEM;
	}
	anon_vma_lock_write(vma->anon_vma);
	// Another grower may have got here first.
	if (address < vma->vm_start) {
		unsigned long size = vma->vm_end - address;
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;

		error = -ENOMEM;
		if (grow <= vma->vm_pgoff && may_expand_vm(mm, vma->vm_flags, grow) &&
		    size <= rlim_cur(RLIMIT_STACK) && !mlock_future_check(mm, vma->vm_flags, grow << PAGE_SHIFT) &&
		    !security_vm_enough_memory_mm(mm, (long)grow)) {
			spin_lock(&mm->page_table_lock);
			if (vma->vm_flags & VM_LOCKED)
				mm->locked_vm += grow;
			vm_stat_account(mm, vma->vm_flags, (long)grow);
			anon_vma_interval_tree_pre_update_vma(vma);
			vma->vm_start = address;
			vma->vm_pgoff -= grow;
			mas_set_range(&mas, vma->vm_start, vma->vm_end - 1);
			mas_store_prealloc(&mas, vma);
			anon_vma_interval_tree_post_update_vma(vma);
			spin_unlock(&mm->page_table_lock);
			// TODO: perf_event_mmap with perf.
			error = 0;
		}
	}
	anon_vma_unlock_write(vma->anon_vma);
	mas_destroy(&mas);
	return error;
}

int expand_stack_locked(struct vm_area_struct *vma, unsigned long address)
{
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return -EINVAL;
	return expand_downwards(vma, address);
}

// Entered with the read lock; leaves it held again on success, dropped on failure.
struct vm_area_struct *expand_stack(struct mm_struct *mm, unsigned long addr) __no_thread_safety_analysis
{
	struct vm_area_struct *vma, *prev;

	up_read(&mm->mmap_lock);
	if (down_write_killable(&mm->mmap_lock))
		return nullptr;
	// Looked up again: the tree may have changed while no lock was held.
	vma = find_vma_prev(mm, addr, &prev);
	if (vma && (vma->vm_start <= addr || !expand_downwards(vma, addr))) {
		downgrade_write(&mm->mmap_lock);
		return vma;
	}
	up_write(&mm->mmap_lock);
	return nullptr;
}

struct vm_area_struct *find_extend_vma_locked(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma;
	unsigned long start;

	addr &= PAGE_MASK;
	vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return nullptr;
	start = vma->vm_start;
	if (expand_downwards(vma, addr))
		return nullptr;
	if (vma->vm_flags & VM_LOCKED)
		populate_vma_page_range(vma, addr, start, nullptr);
	return vma;
}

// "stack_guard_gap=" in pages; a text with anything after the number is ignored.
int cmdline_parse_stack_guard_gap(char *p)
{
	char *endptr;
	unsigned long val = simple_strtoul(p, &endptr, 10);

	if (!*endptr)
		stack_guard_gap = val << PAGE_SHIFT;
	return 1;
}
__setup("stack_guard_gap=", cmdline_parse_stack_guard_gap);

} // extern "C"

/*
 * Special mappings: the descriptor (or, in the legacy form, a bare page
 * array) rides in vm_private_data.
 */
namespace {

vm_fault_t special_mapping_fault(struct vm_fault *vmf);

void special_mapping_close(struct vm_area_struct *vma) {}

const char *special_mapping_name(struct vm_area_struct *vma)
{
	return ((const struct vm_special_mapping *)vma->vm_private_data)->name;
}

int special_mapping_mremap(struct vm_area_struct *new_vma)
{
	auto *sm = (const struct vm_special_mapping *)new_vma->vm_private_data;

	if (WARN_ON_ONCE(current->mm != new_vma->vm_mm))
		return -EFAULT;
	if (sm->mremap)
		return sm->mremap(sm, new_vma);
	return 0;
}

// The pages back fixed offsets: a piece would lose its place in the array.
int special_mapping_split(struct vm_area_struct *vma, unsigned long addr) { return -EINVAL; }

constinit const struct vm_operations_struct special_mapping_vmops = {
	.close = special_mapping_close,
	.may_split = special_mapping_split,
	.mremap = special_mapping_mremap,
	.fault = special_mapping_fault,
	.name = special_mapping_name,
};

constinit const struct vm_operations_struct legacy_special_mapping_vmops = {
	.close = special_mapping_close,
	.fault = special_mapping_fault,
};

vm_fault_t special_mapping_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page **pages;
	unsigned long pgoff;

	if (vma->vm_ops == &legacy_special_mapping_vmops) {
		pages = (struct page **)vma->vm_private_data;
	} else {
		auto *sm = (const struct vm_special_mapping *)vma->vm_private_data;
		if (sm->fault)
			return sm->fault(sm, vmf->vma, vmf);
		pages = sm->pages;
	}
	for (pgoff = vmf->pgoff; pgoff && *pages; ++pages)
		pgoff--;
	if (*pages) {
		struct page *page = *pages;
		get_page(page);
		vmf->page = page;
		return 0;
	}
	return VM_FAULT_SIGBUS;
}

struct vm_area_struct *__install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						 unsigned long vm_flags, void *priv,
						 const struct vm_operations_struct *ops)
{
	int ret;
	struct vm_area_struct *vma = vm_area_alloc(mm);

	if (unlikely(!vma))
		return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = (vm_flags | mm->def_flags | VM_DONTEXPAND) & ~VM_LOCKED_MASK;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = ops;
	vma->vm_private_data = priv;
	ret = insert_vm_struct(mm, vma);
	if (ret) {
		vm_area_free(vma);
		return (struct vm_area_struct *)ERR_PTR(ret);
	}
	vm_stat_account(mm, vma->vm_flags, (long)(len >> PAGE_SHIFT));
	// TODO: perf_event_mmap with perf.
	return vma;
}

} // namespace

extern "C" {

bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm)
{
	return vma->vm_private_data == sm &&
	       (vma->vm_ops == &special_mapping_vmops || vma->vm_ops == &legacy_special_mapping_vmops);
}

struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						unsigned long vm_flags, const struct vm_special_mapping *sm)
{
	return __install_special_mapping(mm, addr, len, vm_flags, (void *)sm, &special_mapping_vmops);
}

int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
			    struct page **pages)
{
	struct vm_area_struct *vma =
		__install_special_mapping(mm, addr, len, vm_flags, (void *)pages, &legacy_special_mapping_vmops);
	return (int)PTR_ERR_OR_ZERO(vma);
}

int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	unsigned long charged = vma_pages(vma);

	if (find_vma_intersection(mm, vma->vm_start, vma->vm_end))
		return -ENOMEM;
	if ((vma->vm_flags & VM_ACCOUNT) && security_vm_enough_memory_mm(mm, (long)charged))
		return -ENOMEM;
	if (!vma->vm_ops) {
		BUG_ON(vma->anon_vma);
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	}
	if (vma_link(mm, vma)) {
		if (vma->vm_flags & VM_ACCOUNT)
			vm_unacct_memory((long)charged);
		return -ENOMEM;
	}
	return 0;
}

struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
				unsigned long pgoff, bool *need_rmap_locks)
{
	struct vm_area_struct *vma = *vmap;
	unsigned long vma_start = vma->vm_start;
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *new_vma, *prev = nullptr;
	bool faulted_in_anon_vma = true;

	// A never-faulted anonymous VMA takes the offset of its new place.
	if (unlikely(!vma->vm_ops && !vma->anon_vma)) {
		pgoff = addr >> PAGE_SHIFT;
		faulted_in_anon_vma = false;
	}
	new_vma = find_vma_prev(mm, addr, &prev);
	if (new_vma && new_vma->vm_start < addr + len)
		return nullptr;
	new_vma = vma_merge(mm, prev, addr, addr + len, vma->vm_flags, vma->anon_vma, vma->vm_file, pgoff, nullptr,
			    vma->vm_userfaultfd_ctx, nullptr);
	if (new_vma) {
		if (unlikely(vma_start >= new_vma->vm_start && vma_start < new_vma->vm_end)) {
			WARN_ON_ONCE(faulted_in_anon_vma);
			*vmap = vma = new_vma;
		}
		*need_rmap_locks = (new_vma->vm_pgoff <= vma->vm_pgoff);
		return new_vma;
	}
	new_vma = vm_area_dup(vma);
	if (!new_vma)
		return nullptr;
	new_vma->vm_start = addr;
	new_vma->vm_end = addr + len;
	new_vma->vm_pgoff = pgoff;
	if (anon_vma_clone(new_vma, vma))
		goto out_free_vma;
	if (new_vma->vm_file)
		get_file(new_vma->vm_file);
	if (new_vma->vm_ops && new_vma->vm_ops->open)
		new_vma->vm_ops->open(new_vma);
	if (vma_link(mm, new_vma))
		goto out_vma_link;
	*need_rmap_locks = false;
	return new_vma;

out_vma_link:
	vma_close(new_vma);
	if (new_vma->vm_file)
		fput(new_vma->vm_file);
	unlink_anon_vmas(new_vma);
out_free_vma:
	vm_area_free(new_vma);
	return nullptr;
}

long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long populate = 0, ret = -EINVAL;
	struct file *file;

	pr_warn_once("mmap: %s (%d) uses deprecated remap_file_pages() syscall. See Documentation/mm/remap_file_pages.rst.\n",
		     current->comm, current->pid);
	if (prot)
		return (long)ret;
	start &= PAGE_MASK;
	size &= PAGE_MASK;
	if (start + size <= start)
		return (long)ret;
	if (pgoff + (size >> PAGE_SHIFT) < pgoff)
		return (long)ret;
	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;

	vma = vma_lookup(mm, start);
	// Only a shared mapping of a file can be mapped afresh.
	if (!vma || !(vma->vm_flags & VM_SHARED) || !vma->vm_file)
		goto out;
	if (start + size > vma->vm_end) {
		// The rest of the range: the same file with the same flags, without holes.
		struct vm_area_struct *next;
		for (next = find_vma(mm, vma->vm_end); next; next = find_vma(mm, next->vm_end)) {
			struct vm_area_struct *before = find_vma_intersection(mm, next->vm_start - 1, next->vm_start);
			if (!before || before->vm_end != next->vm_start)
				goto out;
			if (next->vm_file != vma->vm_file || next->vm_flags != vma->vm_flags)
				goto out;
			if (start + size <= next->vm_end)
				break;
		}
		if (!next)
			goto out;
	}
	prot |= vma->vm_flags & VM_READ ? PROT_READ : 0;
	prot |= vma->vm_flags & VM_WRITE ? PROT_WRITE : 0;
	prot |= vma->vm_flags & VM_EXEC ? PROT_EXEC : 0;
	flags &= MAP_NOPREFAULT;
	flags |= MAP_SHARED | MAP_FIXED | MAP_POPULATE;
	if (vma->vm_flags & VM_LOCKED)
		flags |= MAP_LOCKED;
	file = get_file(vma->vm_file);
	// TODO: security_mmap_file with the security layer.
	ret = do_mmap(vma->vm_file, start, size, prot, flags, pgoff, &populate, nullptr);
	fput(file);
out:
	up_write(&mm->mmap_lock);
	if (populate)
		mm_populate(ret, populate);
	if (!IS_ERR_VALUE(ret))
		ret = 0;
	return (long)ret;
}

// The reserves kept from ordinary users and from everyone but the administrator.
int init_user_reserve(void)
{
	unsigned long free_kbytes = global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10);

	sysctl_user_reserve_kbytes = min(free_kbytes / 32, 1UL << 17);
	return 0;
}

int init_admin_reserve(void)
{
	unsigned long free_kbytes = global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10);

	sysctl_admin_reserve_kbytes = min(free_kbytes / 32, 1UL << 13);
	return 0;
}

// TODO: memory hotplug would recompute the reserves; nothing to register.
static int init_reserve_notifier(void) { return 0; }

} // extern "C"

subsys_initcall(init_reserve_notifier);
subsys_initcall(init_admin_reserve);
subsys_initcall(init_user_reserve);

/* Helpers of the program loader: whole-byte offsets and the stack top. */
#include <telvo/random.h>

extern "C" {
// 2: stack, mappings and heap randomised; 1: not the heap; 0: nothing.
int randomize_va_space = 2;

unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flag, unsigned long offset)
{
	if (offset & ~PAGE_MASK)
		return -EINVAL;
	return vm_mmap_pgoff(file, addr, len, prot, flag, offset >> PAGE_SHIFT);
}

// Up to 2047 pages lower when the layout is randomised.
unsigned long randomize_stack_top(unsigned long stack_top)
{
	unsigned long random_variable = 0;

	if (current->flags & TASKF_RANDOMIZE) {
		random_variable = get_random_u32() & 0x7ff;
		random_variable <<= PAGE_SHIFT;
	}
	return PAGE_ALIGN(stack_top) - random_variable;
}
}

// "norandmaps": programs get a fixed layout (stack top, heap, load base).
static int disable_randmaps(char *s)
{
	(void)s;
	randomize_va_space = 0;
	return 1;
}
__setup("norandmaps", disable_randmaps);
