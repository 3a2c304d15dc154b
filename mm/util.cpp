// Allocated copies of memory and strings, copies from user memory,
// kvmalloc, and reading a task's command line.
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/mm.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/uaccess.h>
#include <asm/uaccess.h>
#include <telvo/printk.h>
#include <telvo/sections.h>
#include <telvo/vmalloc.h>
#include <telvo/bug.h>
#include <telvo/kernel.h>
#include <telvo/extable.h>
#include <telvo/highmem.h>
#include <telvo/preempt.h>
#include <telvo/sched/mm.h>
#include <telvo/spinlock.h>

#define _RET_IP_ ((unsigned long)__builtin_return_address(0))

namespace {
void *kmalloc_track(size_t size, gfp_t gfp, unsigned long caller)
{
	return __kmalloc_node_track_caller(size, gfp, -1, caller);
}

char *kmemdup_nul_track(const char *s, size_t len, gfp_t gfp, unsigned long caller)
{
	if (!s || len + 1 < len)
		return nullptr;
	char *buf = (char *)kmalloc_track(len + 1, gfp, caller);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

/*
 * Copies len user bytes into a fresh block: -EFAULT (nothing copied) for a
 * range past the end of user space, and for a partial copy, whose uncopied
 * tail is cleared before the block is freed.
 */
[[nodiscard]] long copy_user_block(void *p, const void __user *src, size_t len)
{
	__check_object_size(p, len, false);
	// Nothing is copied from a range that passes the end of user space.
	if (!access_ok(src, len))
		return -EFAULT;
	unsigned long left = copy_from_user(p, src, len);
	if (left) {
		memset((char *)p + (len - left), 0, left);
		return -EFAULT;
	}
	return 0;
}

void *memdup_user_gfp(const void __user *src, size_t len, gfp_t gfp, bool nul, bool kv)
{
	size_t size = nul ? len + 1 : len;
	// A negative length (as a 32-bit count) is refused before anything is
	// allocated for it.
	if (WARN_ONCE((int)len < 0, "include/telvo/thread_info: negative copy size\n"))
		return ERR_PTR(-EFAULT);
	if (nul && size < len)
		return ERR_PTR(-ENOMEM);
	char *p = kv ? (char *)kvmalloc(size, gfp) : (char *)kmalloc_track(size, gfp, _RET_IP_);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (ZERO_OR_NULL_PTR(p))
		return p;
	if (copy_user_block(p, src, len)) {
		if (kv)
			kvfree(p);
		else
			kfree(p);
		return ERR_PTR(-EFAULT);
	}
	if (nul)
		p[len] = '\0';
	return p;
}
} // namespace

extern "C" {

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc_track(len, gfp, _RET_IP_);
	if (p && !ZERO_OR_NULL_PTR(p))
		memcpy(p, src, len);
	return p;
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp) { return kmemdup_nul_track(s, len, gfp, _RET_IP_); }

char *kstrdup(const char *s, gfp_t gfp) { return s ? kmemdup_nul_track(s, strlen(s), gfp, _RET_IP_) : nullptr; }

} // extern "C"

extern "C" {
#if defined(__arm__)
// Read-only data runs from __start_rodata up to the exception table.
bool is_kernel_rodata(const void *addr)
{
	return (uintptr_t)addr >= (uintptr_t)__start_rodata && (uintptr_t)addr < (uintptr_t)__start___ex_table;
}
#else
// The host build has no image sections: every string is copied.
bool is_kernel_rodata(const void *addr)
{
	(void)addr;
	return false;
}
#endif
} // extern "C"

extern "C" {

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	if (!is_kernel_rodata(x))
		kfree(x);
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	return s ? kmemdup_nul_track(s, strnlen(s, max), gfp, _RET_IP_) : nullptr;
}

void *memdup_user(const void __user *src, size_t len)
{
	return memdup_user_gfp(src, len, GFP_USER | __GFP_NOWARN, false, false);
}

void *vmemdup_user(const void __user *src, size_t len) { return memdup_user_gfp(src, len, GFP_USER, false, true); }

void *memdup_user_nul(const void __user *src, size_t len)
{
	return memdup_user_gfp(src, len, GFP_KERNEL, true, false);
}

char *strndup_user(const char __user *s, long n)
{
	long length = strnlen_user(s, n);
	if (!length)
		return (char *)ERR_PTR(-EFAULT);
	if (length > n)
		return (char *)ERR_PTR(-EINVAL);
	char *p = (char *)memdup_user(s, (size_t)length);
	if (IS_ERR(p))
		return p;
	p[length - 1] = '\0';
	return p;
}

void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	if (size <= PAGE_SIZE)
		return kmalloc_node(size, flags, node);
	gfp_t kmalloc_flags = (flags | __GFP_NOWARN) & ~__GFP_NOFAIL;
	if (!(kmalloc_flags & __GFP_RETRY_MAYFAIL))
		kmalloc_flags |= __GFP_NORETRY;
	void *ret = kmalloc_node(size, kmalloc_flags, node);
	if (ret)
		return ret;
	if (!(flags & __GFP_DIRECT_RECLAIM))
		return nullptr;
	if (size > 0x7fffffffUL) {
		WARN_ONCE(!(flags & __GFP_NOWARN), "mm/util: kvmalloc size %zu too large\n", size);
		return nullptr;
	}
	return __vmalloc_node(size, 1, flags, node, __builtin_return_address(0));
}

void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

void kvfree_sensitive(const void *addr, size_t len)
{
	if (!ZERO_OR_NULL_PTR(addr)) {
		memset(const_cast<void *>(addr), 0, len);
		__asm__ volatile("" : : "r"(addr) : "memory");
	}
	kvfree(addr);
}

void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags)
{
	if (oldsize >= newsize)
		return const_cast<void *>(p);
	void *newp = kvmalloc(newsize, flags);
	if (!newp)
		return nullptr;
	memcpy(newp, p, oldsize);
	kvfree(p);
	return newp;
}

void *__vmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes) || bytes > 0xffffffffUL)
		return nullptr;
	return __vmalloc(bytes, flags);
}

void *vmalloc_array(size_t n, size_t size) { return __vmalloc_array(n, size, GFP_KERNEL); }

void *__vcalloc(size_t n, size_t size, gfp_t flags) { return __vmalloc_array(n, size, flags | __GFP_ZERO); }

void *vcalloc(size_t n, size_t size) { return __vmalloc_array(n, size, GFP_KERNEL | __GFP_ZERO); }

/*
 * What kind of memory an address is. TODO: the vmalloc area's own report
 * (vmalloc_dump_obj).
 */
void mem_dump_obj(void *object)
{
	unsigned long addr = (unsigned long)object;
	const char *type;

	if (kmem_dump_obj(object))
		return;

	// The linear map starts at 0xc0000000 and ends at high_memory.
	if (addr >= 0xc0000000UL && addr < (unsigned long)high_memory)
		type = "non-slab/vmalloc memory";
	else if (!object)
		type = "NULL pointer";
	else if (object == ZERO_SIZE_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	pr_cont(" %s\n", type);
}

/*
 * Folio mapping queries. The low bits of the mapping word: 1 anonymous,
 * 2 movable, both for merged pages.
 */
struct address_space *folio_mapping(struct folio *folio)
{
	if (unlikely(folio_test_slab(folio)))
		return nullptr;
	// TODO: the swap address space of a swap-cache folio, once swap exists.
	if (unlikely(folio_test_swapbacked(folio) && folio_test_owner_priv_1(folio)))
		return nullptr;
	unsigned long mapping = (unsigned long)folio->mapping;
	if (mapping & 3UL)
		return nullptr;
	return (struct address_space *)mapping;
}

bool folio_mapped(struct folio *folio)
{
	if (!folio_test_large(folio))
		return atomic_read(&folio->_mapcount) >= 0;
	if (atomic_read(&folio->_total_mapcount) >= 0)
		return true;
	for (unsigned long i = 0; i < folio_nr_pages(folio); i++)
		if (atomic_read(&folio_page(folio, i)->_mapcount) >= 0)
			return true;
	return false;
}

int folio_mapcount(struct folio *folio)
{
	if (!folio_test_large(folio))
		return atomic_read(&folio->_mapcount) + 1;
	int compound = atomic_read(&folio->_total_mapcount) + 1;
	int total = compound;
	unsigned long nr = folio_nr_pages(folio);
	for (unsigned long i = 0; i < nr; i++)
		total += atomic_read(&folio_page(folio, i)->_mapcount) + 1;
	if (((unsigned long)folio->mapping & 3UL) != 1UL)
		total -= compound * (int)nr;
	return total;
}

int __page_mapcount(struct page *page)
{
	int ret = atomic_read(&page->_mapcount) + 1;
	struct folio *folio = page_folio(page);
	if (folio_test_large(folio) && ((unsigned long)folio->mapping & 1UL))
		ret += atomic_read(&folio->_total_mapcount) + 1;
	return ret;
}

void *page_rmapping(struct page *page)
{
	return (void *)((unsigned long)page_folio(page)->mapping & ~3UL);
}

struct anon_vma *folio_anon_vma(struct folio *folio)
{
	unsigned long mapping = (unsigned long)folio->mapping;
	if ((mapping & 3UL) != 1UL)
		return nullptr;
	return (struct anon_vma *)(mapping - 1UL);
}

void folio_copy(struct folio *dst, struct folio *src)
{
	for (unsigned long i = 0; i < folio_nr_pages(src); i++) {
		char *to = (char *)kmap_local_page(folio_page(dst, i));
		char *from = (char *)kmap_local_page(folio_page(src, i));
		memcpy(to, from, PAGE_SIZE);
		kunmap_local(from);
		kunmap_local(to);
	}
}

void flush_dcache_folio(struct folio *folio)
{
	for (unsigned long i = 0; i < folio_nr_pages(folio); i++)
		flush_dcache_page(folio_page(folio, i));
}

int memcmp_pages(struct page *page1, struct page *page2)
{
	migrate_disable();
	char *addr1 = (char *)kmap_local_page(page1);
	char *addr2 = (char *)kmap_local_page(page2);
	int ret = memcmp(addr1, addr2, PAGE_SIZE);
	kunmap_local(addr2);
	kunmap_local(addr1);
	migrate_enable();
	return ret;
}

// The task's argument area, read through its address space.
int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	unsigned long arg_start, arg_end, env_start, env_end;
	struct mm_struct *mm = get_task_mm(task);
	unsigned long len;
	int res = 0;

	if (!mm)
		return 0;
	// Not set up by the loader yet.
	if (!mm->arg_end)
		goto out_mm;
	spin_lock(&mm->arg_lock);
	arg_start = mm->arg_start;
	arg_end = mm->arg_end;
	env_start = mm->env_start;
	env_end = mm->env_end;
	spin_unlock(&mm->arg_lock);

	len = min(arg_end - arg_start, (unsigned long)buflen);
	res = access_process_vm(task, arg_start, buffer, (int)len, FOLL_FORCE);
	// A program that rewrote its arguments may have run them into the environment.
	if (res > 0 && buffer[res - 1] != '\0' && len < (unsigned long)buflen) {
		len = strnlen(buffer, (size_t)res);
		if (len < (unsigned long)res) {
			res = (int)len;
		} else {
			len = min(env_end - env_start, (unsigned long)(buflen - res));
			res += access_process_vm(task, env_start, buffer + res, (int)len, FOLL_FORCE);
			res = (int)strnlen(buffer, (size_t)res);
		}
	}
out_mm:
	mmput(mm);
	return res;
}

} // extern "C"

/*
 * Overcommit accounting: the commit charge of private writable mappings
 * against the policy's limit.
 */
#include <telvo/mman.h>
#include <telvo/capability.h>
#include <telvo/ratelimit.h>
#include <telvo/sched.h>
#include <telvo/workqueue.h>
#include <telvo/init.h>
#include "internal.h"

extern "C" {
int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
int sysctl_overcommit_ratio = 50;
unsigned long sysctl_overcommit_kbytes;
unsigned long sysctl_user_reserve_kbytes = 1UL << 17;
unsigned long sysctl_admin_reserve_kbytes = 1UL << 13;
struct percpu_counter vm_committed_as;

// TODO: swap areas come with swap; no swap page exists until then.
static inline unsigned long total_swap_pages_now(void) { return 0; }

unsigned long vm_commit_limit(void)
{
	unsigned long allowed;

	if (sysctl_overcommit_kbytes)
		allowed = sysctl_overcommit_kbytes >> (PAGE_SHIFT - 10);
	else
		allowed = (u32)((u32)totalram_pages() * (u32)sysctl_overcommit_ratio) / 100;
	return allowed + total_swap_pages_now();
}

unsigned long vm_memory_committed(void)
{
	return (unsigned long)percpu_counter_read_positive(&vm_committed_as);
}

void vm_unacct_memory(long pages)
{
	percpu_counter_add_batch(&vm_committed_as, -pages, vm_committed_as_batch);
}

int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin)
{
	static DEFINE_RATELIMIT_STATE(rs, 1250, 10);
	long allowed;

	percpu_counter_add_batch(&vm_committed_as, pages, vm_committed_as_batch);
	if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
		return 0;
	if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
		if ((unsigned long)pages > totalram_pages() + total_swap_pages_now())
			goto error;
		return 0;
	}
	allowed = (long)vm_commit_limit();
	if (!cap_sys_admin)
		allowed -= (long)(sysctl_admin_reserve_kbytes >> (PAGE_SHIFT - 10));
	if (mm)
		allowed -= (long)min(mm->total_vm / 32, sysctl_user_reserve_kbytes >> (PAGE_SHIFT - 10));
	if (percpu_counter_read_positive(&vm_committed_as) < (s64)allowed)
		return 0;
error:
	if (__ratelimit(&rs))
		pr_warn("%s: pid: %d, comm: %s, no enough memory for the allocation\n", "__vm_enough_memory",
			current->pid, current->comm);
	vm_unacct_memory(pages);
	return -ENOMEM;
}

// TODO: the security layer's hook; the administrator capability (21) stands in.
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	return __vm_enough_memory(mm, pages, capable(21));
}

static void sync_overcommit_as(struct work_struct *dummy)
{
	percpu_counter_sync(&vm_committed_as);
}

int overcommit_policy_set(int policy)
{
	if (policy < OVERCOMMIT_GUESS || policy > OVERCOMMIT_NEVER)
		return -EINVAL;
	mm_compute_batch(policy);
	// The strict test compares against the approximate total: make it exact first.
	if (policy == OVERCOMMIT_NEVER)
		schedule_on_each_cpu(sync_overcommit_as);
	sysctl_overcommit_memory = policy;
	return 0;
}

int overcommit_ratio_set(int ratio)
{
	if (ratio < 0)
		return -EINVAL;
	sysctl_overcommit_ratio = ratio;
	sysctl_overcommit_kbytes = 0;
	return 0;
}

int overcommit_kbytes_set(unsigned long kbytes)
{
	sysctl_overcommit_kbytes = kbytes;
	sysctl_overcommit_ratio = 0;
	return 0;
}

// TODO: mmap_init belongs to start-up's memory set-up; an early initcall stands in.
static int __init mmap_init(void)
{
	int ret = percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL);
	WARN_ON(ret);
	return 0;
}
early_initcall(mmap_init);
}
