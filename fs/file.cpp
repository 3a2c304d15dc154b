/*
 * Descriptor tables: allocation of the lowest free descriptor, growth,
 * installation, removal, duplication and the lock-free lookups.
 */
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/bitops.h>
#include <telvo/bitmap.h>
#include <telvo/nospec.h>
#include <telvo/printk.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/uaccess.h>
#include <telvo/guard.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>

#ifndef RLIMIT_NOFILE
#define RLIMIT_NOFILE 7
#endif

extern "C" {
constinit unsigned int sysctl_nr_open = 1024 * 1024;
constinit unsigned int sysctl_nr_open_min = NR_OPEN_DEFAULT;
// Keeps the slot array below 2 GiB and a multiple of 32.
constinit unsigned int sysctl_nr_open_max = 0x3fffffe0;
constinit struct kmem_cache *files_cachep;

constinit struct files_struct init_files = {
	.count = ATOMIC_INIT(1),
	.resize_in_progress = false,
	.resize_wait = __WAIT_QUEUE_HEAD_INITIALIZER(init_files.resize_wait),
	.fdt = &init_files.fdtab,
	.fdtab = {
		.max_fds = NR_OPEN_DEFAULT,
		.fd = &init_files.fd_array[0],
		.close_on_exec = init_files.close_on_exec_init,
		.open_fds = init_files.open_fds_init,
		.full_fds_bits = init_files.full_fds_bits_init,
		.rcu = {},
	},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
	.next_fd = 0,
	.close_on_exec_init = {},
	.open_fds_init = {},
	.full_fds_bits_init = {},
	.fd_array = {},
};
}

namespace {
constexpr unsigned int BPL = BITS_PER_LONG;

inline unsigned long rlimit_nofile() { return task_rlimit(current, RLIMIT_NOFILE); }
inline struct fdtable *files_fdtable(struct files_struct *files) { return rcu_dereference_raw(files->fdt); }

void __free_fdtable(struct fdtable *fdt)
{
	kvfree(fdt->fd);
	kvfree(fdt->open_fds);
	kfree(fdt);
}

void free_fdtable_rcu(struct callback_head *rcu) { __free_fdtable(container_of(rcu, struct fdtable, rcu)); }

// Bytes of the summary bitmap for nr descriptors: one long per started
// group of BPL words.
inline size_t full_bits_bytes(unsigned int nr) { return BITS_TO_LONGS(BITS_TO_LONGS(nr)) * sizeof(long); }

// Copies the first count descriptors' bits and clears the rest up to size.
void copy_fd_bitmaps(struct fdtable *nfdt, struct fdtable *ofdt, unsigned int count)
{
	unsigned int cpy = count / 8, set = (nfdt->max_fds - count) / 8;

	memcpy(nfdt->open_fds, ofdt->open_fds, cpy);
	memset((char *)nfdt->open_fds + cpy, 0, set);
	memcpy(nfdt->close_on_exec, ofdt->close_on_exec, cpy);
	memset((char *)nfdt->close_on_exec + cpy, 0, set);

	unsigned int words = count / BPL;
	size_t fcpy = BITS_TO_LONGS(words) * sizeof(long);
	memcpy(nfdt->full_fds_bits, ofdt->full_fds_bits, fcpy);
	memset((char *)nfdt->full_fds_bits + fcpy, 0, full_bits_bytes(nfdt->max_fds) - fcpy);
	// Bits of the last copied summary word past the copied words.
	if (words % BPL)
		nfdt->full_fds_bits[words / BPL] &= (1UL << (words % BPL)) - 1;
}

void copy_fdtable(struct fdtable *nfdt, struct fdtable *ofdt)
{
	BUG_ON(nfdt->max_fds < ofdt->max_fds);
	size_t cpy = ofdt->max_fds * sizeof(struct file *);
	size_t set = (nfdt->max_fds - ofdt->max_fds) * sizeof(struct file *);
	memcpy(nfdt->fd, ofdt->fd, cpy);
	memset((char *)nfdt->fd + cpy, 0, set);
	copy_fd_bitmaps(nfdt, ofdt, ofdt->max_fds);
}

struct fdtable *alloc_fdtable(unsigned int slots_wanted)
{
	unsigned int nr = 1;

	while (nr < slots_wanted && nr < 0x80000000u)
		nr <<= 1;
	if (nr < BPL)
		nr = BPL;
	if (unlikely(nr > sysctl_nr_open)) {
		nr = ((sysctl_nr_open - 1) | (BPL - 1)) + 1 - BPL;
		if (nr < slots_wanted)
			return (struct fdtable *)ERR_PTR(-EMFILE);
	}
	if (unlikely(nr > 0x1fffffffu))
		return (struct fdtable *)ERR_PTR(-EMFILE);

	struct fdtable *fdt = (struct fdtable *)kmalloc(sizeof(*fdt), GFP_KERNEL_ACCOUNT);
	if (!fdt)
		return (struct fdtable *)ERR_PTR(-ENOMEM);
	fdt->max_fds = nr;
	fdt->fd = (struct file **)kvmalloc_array(nr, sizeof(struct file *), GFP_KERNEL_ACCOUNT);
	size_t bitmap = 2 * nr / 8 + full_bits_bytes(nr);
	if (bitmap < 64)
		bitmap = 64;
	char *data = (char *)kvmalloc(bitmap, GFP_KERNEL_ACCOUNT);
	if (!fdt->fd || !data) {
		kvfree(fdt->fd);
		kvfree(data);
		kfree(fdt);
		return (struct fdtable *)ERR_PTR(-ENOMEM);
	}
	fdt->open_fds = (unsigned long *)data;
	fdt->close_on_exec = (unsigned long *)(data + nr / 8);
	fdt->full_fds_bits = (unsigned long *)(data + 2 * nr / 8);
	return fdt;
}

// Lock held; dropped and retaken. 1: the table changed, or an error.
int expand_fdtable(struct files_struct *files, unsigned int nr) __no_thread_safety_analysis
{
	struct fdtable *new_fdt, *cur_fdt;

	spin_unlock(&files->file_lock);
	new_fdt = alloc_fdtable(nr + 1);
	// A lock-free fd_install on a shared table must see the resize flag
	// or finish before the copy.
	if (atomic_read(&files->count) > 1)
		synchronize_rcu();
	spin_lock(&files->file_lock);
	if (IS_ERR(new_fdt))
		return (int)PTR_ERR(new_fdt);
	cur_fdt = files_fdtable(files);
	BUG_ON(nr < cur_fdt->max_fds);
	copy_fdtable(new_fdt, cur_fdt);
	rcu_assign_pointer(files->fdt, new_fdt);
	if (cur_fdt != &files->fdtab)
		call_rcu(&cur_fdt->rcu, free_fdtable_rcu);
	smp_wmb();
	return 1;
}

inline void __set_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->open_fds);
	fd /= BPL;
	if (!~fdt->open_fds[fd])
		__set_bit(fd, fdt->full_fds_bits);
}

inline void __clear_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__clear_bit(fd, fdt->open_fds);
	__clear_bit(fd / BPL, fdt->full_fds_bits);
}

inline void __set_close_on_exec(unsigned int fd, struct fdtable *fdt, bool set)
{
	if (set)
		__set_bit(fd, fdt->close_on_exec);
	else if (test_bit(fd, fdt->close_on_exec))
		__clear_bit(fd, fdt->close_on_exec);
}

void __put_unused_fd(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = files_fdtable(files);
	__clear_open_fd(fd, fdt);
	if (fd < files->next_fd)
		files->next_fd = fd;
}

unsigned int find_next_fd(struct fdtable *fdt, unsigned int start)
{
	unsigned int maxfd = fdt->max_fds;
	unsigned int maxbit = maxfd / BPL;
	unsigned int bitbit = start / BPL;

	bitbit = (unsigned int)find_next_zero_bit(fdt->full_fds_bits, maxbit, bitbit) * BPL;
	if (bitbit >= maxfd)
		return maxfd;
	if (bitbit > start)
		start = bitbit;
	return (unsigned int)find_next_zero_bit(fdt->open_fds, maxfd, start);
}

// Highest open descriptor rounded up to whole words; a range being
// punched out does not count.
unsigned int sane_fdtable_size(struct fdtable *fdt, struct fd_range *punch_hole)
{
	unsigned int last = (unsigned int)find_last_bit(fdt->open_fds, fdt->max_fds);

	if (last == fdt->max_fds)
		return NR_OPEN_DEFAULT;
	if (punch_hole && punch_hole->to >= last && punch_hole->from <= last) {
		last = (unsigned int)find_last_bit(fdt->open_fds, punch_hole->from);
		if (last == punch_hole->from)
			return NR_OPEN_DEFAULT;
	}
	unsigned int n = (last / BPL + 1) * BPL;
	// Wide words must not round past the table being copied.
	if (n > fdt->max_fds)
		n = fdt->max_fds;
	return n < NR_OPEN_DEFAULT ? NR_OPEN_DEFAULT : n;
}

void close_files(struct files_struct *files)
{
	struct fdtable *fdt = rcu_dereference_raw(files->fdt);
	unsigned int i, j = 0;

	for (;;) {
		unsigned long set;

		i = j * BPL;
		if (i >= fdt->max_fds)
			break;
		set = fdt->open_fds[j++];
		while (set && i < fdt->max_fds) {
			if (set & 1) {
				struct file *file = __atomic_exchange_n(&fdt->fd[i], nullptr, __ATOMIC_ACQ_REL);
				if (file) {
					filp_close(file, files);
				}
			}
			i++;
			set >>= 1;
		}
	}
}

struct file *files_lookup_fd_raw(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = files_fdtable(files);

	if (fd < fdt->max_fds)
		return __atomic_load_n(&fdt->fd[array_index_nospec(fd, fdt->max_fds)], __ATOMIC_ACQUIRE);
	return nullptr;
}

struct file *__fget_files_rcu(struct files_struct *files, unsigned int fd, fmode_t mask)
{
	for (;;) {
		struct fdtable *fdt = rcu_dereference_raw(files->fdt);
		struct file *file;

		if (unlikely(fd >= fdt->max_fds))
			return nullptr;
		struct file **fdentry = &fdt->fd[array_index_nospec(fd, fdt->max_fds)];
		file = __atomic_load_n(fdentry, __ATOMIC_ACQUIRE);
		if (unlikely(!file))
			return nullptr;
		if (unlikely(file->f_mode & mask))
			return nullptr;
		// Being released: look again.
		if (unlikely(!atomic_long_inc_not_zero(&file->f_count)))
			continue;
		smp_rmb();
		if (unlikely(file != __atomic_load_n(fdentry, __ATOMIC_RELAXED)) ||
		    unlikely(fdt != rcu_dereference_raw(files->fdt))) {
			fput(file);
			continue;
		}
		return file;
	}
}

struct file *__fget_files(struct files_struct *files, unsigned int fd, fmode_t mask)
{
	rcu_read_lock();
	struct file *file = __fget_files_rcu(files, fd, mask);
	rcu_read_unlock();
	return file;
}

struct file *__fget(unsigned int fd, fmode_t mask)
{
	struct files_struct *files = current->files;
	return files ? __fget_files(files, fd, mask) : nullptr;
}

unsigned long __fget_light(unsigned int fd, fmode_t mask)
{
	struct files_struct *files = current->files;
	struct file *file;

	if (unlikely(!files))
		return 0;
	// A private table changes only under its owner: no reference needed.
	if (likely(atomic_read(&files->count) == 1)) {
		struct fdtable *fdt = files_fdtable(files);
		if (fd >= fdt->max_fds)
			return 0;
		file = fdt->fd[array_index_nospec(fd, fdt->max_fds)];
		if (!file || unlikely(file->f_mode & mask))
			return 0;
		return (unsigned long)file;
	}
	file = __fget_files(files, fd, mask);
	if (!file)
		return 0;
	return FDPUT_FPUT | (unsigned long)file;
}

int __alloc_fd(struct files_struct *files, unsigned int start, unsigned int end, unsigned int flags)
{
	unsigned int fd;
	int error;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
repeat:
	fdt = files_fdtable(files);
	fd = start;
	if (fd < files->next_fd)
		fd = files->next_fd;
	if (fd < fdt->max_fds)
		fd = find_next_fd(fdt, fd);
	error = -EMFILE;
	if (fd >= end)
		goto out;
	error = expand_files(files, fd);
	if (error < 0)
		goto out;
	if (error)
		goto repeat;
	if (start <= files->next_fd)
		files->next_fd = fd + 1;
	__set_open_fd(fd, fdt);
	__set_close_on_exec(fd, fdt, flags & OF_CLOEXEC);
	error = (int)fd;
	if (unlikely(fdt->fd[fd] != nullptr)) {
		pr_warn("alloc_fd: slot %d not NULL!\n", fd);
		rcu_assign_pointer(fdt->fd[fd], nullptr);
	}
out:
	spin_unlock(&files->file_lock);
	return error;
}

int __range_cloexec(struct files_struct *cur_fds, unsigned int fd, unsigned int max_fd)
{
	spin_lock(&cur_fds->file_lock);
	struct fdtable *fdt = files_fdtable(cur_fds);
	if (max_fd >= fdt->max_fds)
		max_fd = fdt->max_fds - 1;
	if (fd <= max_fd)
		bitmap_set(fdt->close_on_exec, fd, max_fd - fd + 1);
	spin_unlock(&cur_fds->file_lock);
	return 0;
}

void __range_close(struct files_struct *files, unsigned int fd, unsigned int max_fd)
{
	rcu_read_lock();
	unsigned int n = files_fdtable(files)->max_fds;
	rcu_read_unlock();
	if (max_fd >= n)
		max_fd = n - 1;
	for (; fd <= max_fd; fd++) {
		spin_lock(&files->file_lock);
		struct file *file = pick_file(files, fd);
		spin_unlock(&files->file_lock);
		if (file) {
			filp_close(file, files);
		}
		if (fd == ~0u)
			break;
	}
}
} // namespace

extern "C" {
int expand_files(struct files_struct *files, unsigned int nr) __no_thread_safety_analysis
{
	struct fdtable *fdt;
	int expanded = 0;

repeat:
	fdt = files_fdtable(files);
	if (nr < fdt->max_fds)
		return expanded;
	if (nr >= sysctl_nr_open)
		return -EMFILE;
	if (unlikely(files->resize_in_progress)) {
		spin_unlock(&files->file_lock);
		expanded = 1;
		wait_event(files->resize_wait, !files->resize_in_progress);
		spin_lock(&files->file_lock);
		goto repeat;
	}
	files->resize_in_progress = true;
	expanded = expand_fdtable(files, nr);
	files->resize_in_progress = false;
	wake_up_all(&files->resize_wait);
	return expanded;
}

struct files_struct *dup_fd(struct files_struct *oldf, struct fd_range *punch_hole)
{
	struct files_struct *newf;
	struct fdtable *old_fdt, *new_fdt;
	unsigned int open_files, i;

	newf = (struct files_struct *)kmem_cache_alloc(files_cachep, GFP_KERNEL);
	if (!newf)
		return (struct files_struct *)ERR_PTR(-ENOMEM);
	atomic_set(&newf->count, 1);
	spin_lock_init(&newf->file_lock);
	newf->resize_in_progress = false;
	init_waitqueue_head(&newf->resize_wait);
	newf->next_fd = 0;
	new_fdt = &newf->fdtab;
	new_fdt->max_fds = NR_OPEN_DEFAULT;
	new_fdt->close_on_exec = newf->close_on_exec_init;
	new_fdt->open_fds = newf->open_fds_init;
	new_fdt->full_fds_bits = newf->full_fds_bits_init;
	new_fdt->fd = &newf->fd_array[0];
	// A word may hold more bits than the embedded table has slots.
	newf->close_on_exec_init[0] = newf->open_fds_init[0] = newf->full_fds_bits_init[0] = 0;

	spin_lock(&oldf->file_lock);
	old_fdt = files_fdtable(oldf);
	open_files = sane_fdtable_size(old_fdt, punch_hole);
	while (unlikely(open_files > new_fdt->max_fds)) {
		spin_unlock(&oldf->file_lock);
		if (new_fdt != &newf->fdtab)
			__free_fdtable(new_fdt);
		new_fdt = alloc_fdtable(open_files);
		if (IS_ERR(new_fdt)) {
			kmem_cache_free(files_cachep, newf);
			return (struct files_struct *)new_fdt;
		}
		spin_lock(&oldf->file_lock);
		old_fdt = files_fdtable(oldf);
		open_files = sane_fdtable_size(old_fdt, punch_hole);
	}
	copy_fd_bitmaps(new_fdt, old_fdt, open_files);
	for (i = 0; i < open_files; i++) {
		struct file *f = old_fdt->fd[i];
		if (f) {
			get_file(f);
		} else {
			// Reserved by an open in progress in another thread: free here.
			__clear_open_fd(i, new_fdt);
		}
		new_fdt->fd[i] = f;
	}
	spin_unlock(&oldf->file_lock);
	memset(&new_fdt->fd[open_files], 0, (new_fdt->max_fds - open_files) * sizeof(struct file *));
	rcu_assign_pointer(newf->fdt, new_fdt);
	return newf;
}

void put_files_struct(struct files_struct *files)
{
	if (atomic_dec_and_test(&files->count)) {
		struct fdtable *fdt = rcu_dereference_raw(files->fdt);
		close_files(files);
		if (fdt != &files->fdtab)
			__free_fdtable(fdt);
		kmem_cache_free(files_cachep, files);
	}
}

void exit_files(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;

	if (files) {
		spin_lock(&tsk->alloc_lock);
		tsk->files = nullptr;
		spin_unlock(&tsk->alloc_lock);
		put_files_struct(files);
	}
}

int __get_unused_fd_flags(unsigned int flags, unsigned long nofile)
{
	return __alloc_fd(current->files, 0, nofile > ~0u ? ~0u : (unsigned int)nofile, flags);
}

int alloc_fd(unsigned int start, unsigned int end, unsigned int flags)
{
	return __alloc_fd(current->files, start, end, flags);
}

int get_unused_fd_flags(unsigned int flags) { return __get_unused_fd_flags(flags, rlimit_nofile()); }

void put_unused_fd(unsigned int fd)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	__put_unused_fd(files, fd);
	spin_unlock(&files->file_lock);
}

void fd_install(unsigned int fd, struct file *file)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;

	rcu_read_lock_sched();
	if (unlikely(files->resize_in_progress)) {
		rcu_read_unlock_sched();
		spin_lock(&files->file_lock);
		fdt = files_fdtable(files);
		BUG_ON(fdt->fd[fd] != nullptr);
		rcu_assign_pointer(fdt->fd[fd], file);
		spin_unlock(&files->file_lock);
		return;
	}
	smp_rmb();
	fdt = rcu_dereference_raw(files->fdt);
	BUG_ON(fdt->fd[fd] != nullptr);
	rcu_assign_pointer(fdt->fd[fd], file);
	rcu_read_unlock_sched();
}

struct file *pick_file(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = files_fdtable(files);
	struct file *file;

	if (fd >= fdt->max_fds)
		return nullptr;
	fd = array_index_nospec(fd, fdt->max_fds);
	file = fdt->fd[fd];
	if (file) {
		rcu_assign_pointer(fdt->fd[fd], nullptr);
		__put_unused_fd(files, fd);
	}
	return file;
}

int close_fd(unsigned int fd)
{
	struct files_struct *files = current->files;
	struct file *file;

	spin_lock(&files->file_lock);
	file = pick_file(files, fd);
	spin_unlock(&files->file_lock);
	if (!file)
		return -EBADF;
	return filp_close(file, files);
}

struct file *__close_fd_get_file(unsigned int fd) { return pick_file(current->files, fd); }

struct file *close_fd_get_file(unsigned int fd)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	struct file *file = pick_file(files, fd);
	spin_unlock(&files->file_lock);
	return file;
}

int __close_range(unsigned int fd, unsigned int max_fd, unsigned int flags)
{
	struct task_struct *me = current;
	struct files_struct *cur_fds = me->files, *fds = nullptr;

	if (flags & ~(0x2u | 0x4u))
		return -EINVAL;
	if (fd > max_fd)
		return -EINVAL;
	if ((flags & 0x2) && atomic_read(&cur_fds->count) > 1) {
		struct fd_range range = { fd, max_fd }, *punch_hole = &range;

		// Only marking: the copy keeps every descriptor.
		if (flags & 0x4)
			punch_hole = nullptr;
		fds = dup_fd(cur_fds, punch_hole);
		if (IS_ERR(fds))
			return (int)PTR_ERR(fds);
		struct files_struct *t = cur_fds;
		cur_fds = fds;
		fds = t;
	}
	if (flags & 0x4)
		__range_cloexec(cur_fds, fd, max_fd);
	else
		__range_close(cur_fds, fd, max_fd);
	if (fds) {
		spin_lock(&me->alloc_lock);
		me->files = cur_fds;
		spin_unlock(&me->alloc_lock);
		put_files_struct(fds);
	}
	return 0;
}

long sys_close_range(unsigned int fd, unsigned int max_fd, unsigned int flags)
{
	return __close_range(fd, max_fd, flags);
}

void do_close_on_exec(struct files_struct *files)
{
	unsigned int i;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
	for (i = 0;; i++) {
		unsigned long set;
		unsigned int fd = i * BPL;

		fdt = files_fdtable(files);
		if (fd >= fdt->max_fds)
			break;
		set = fdt->close_on_exec[i];
		if (!set)
			continue;
		fdt->close_on_exec[i] = 0;
		for (; set; fd++, set >>= 1) {
			struct file *file;
			if (!(set & 1))
				continue;
			file = fdt->fd[fd];
			if (!file)
				continue;
			rcu_assign_pointer(fdt->fd[fd], nullptr);
			__put_unused_fd(files, fd);
			spin_unlock(&files->file_lock);
			filp_close(file, files);
			spin_lock(&files->file_lock);
		}
	}
	spin_unlock(&files->file_lock);
}

void set_close_on_exec(unsigned int fd, int flag)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	__set_close_on_exec(fd, files_fdtable(files), flag);
	spin_unlock(&files->file_lock);
}

bool get_close_on_exec(unsigned int fd)
{
	bool res;
	rcu_read_lock();
	struct fdtable *fdt = files_fdtable(current->files);
	res = fd < fdt->max_fds && test_bit(fd, fdt->close_on_exec);
	rcu_read_unlock();
	return res;
}

struct file *fget(unsigned int fd) { return __fget(fd, FMODE_PATH); }
struct file *fget_raw(unsigned int fd) { return __fget(fd, 0); }

struct file *fget_task(struct task_struct *task, unsigned int fd)
{
	struct file *file = nullptr;

	spin_lock(&task->alloc_lock);
	if (task->files)
		file = __fget_files(task->files, fd, 0);
	spin_unlock(&task->alloc_lock);
	return file;
}

struct file *task_lookup_fd_rcu(struct task_struct *task, unsigned int fd)
{
	struct file *file = nullptr;

	spin_lock(&task->alloc_lock);
	struct files_struct *files = task->files;
	if (files) {
		struct fdtable *fdt = files_fdtable(files);
		if (fd < fdt->max_fds)
			file = __atomic_load_n(&fdt->fd[array_index_nospec(fd, fdt->max_fds)], __ATOMIC_ACQUIRE);
	}
	spin_unlock(&task->alloc_lock);
	return file;
}

struct file *task_lookup_next_fd_rcu(struct task_struct *task, unsigned int *ret_fd)
{
	unsigned int fd = *ret_fd;
	struct file *file = nullptr;

	spin_lock(&task->alloc_lock);
	struct files_struct *files = task->files;
	if (files) {
		struct fdtable *fdt = files_fdtable(files);
		for (; fd < fdt->max_fds; fd++) {
			file = __atomic_load_n(&fdt->fd[fd], __ATOMIC_ACQUIRE);
			if (file)
				break;
		}
	}
	spin_unlock(&task->alloc_lock);
	*ret_fd = fd;
	return file;
}

unsigned long __fdget(unsigned int fd) { return __fget_light(fd, FMODE_PATH); }
unsigned long __fdget_raw(unsigned int fd) { return __fget_light(fd, 0); }

// The position lock is needed when another holder may move the position.
unsigned long __fdget_pos(unsigned int fd) __no_thread_safety_analysis
{
	unsigned long v = __fdget(fd);
	struct file *file = (struct file *)(v & ~3UL);

	if (file && (file->f_mode & FMODE_ATOMIC_POS)) {
		if (atomic_long_read(&file->f_count) > 1 || (file_inode(file)->i_mode & 0170000) == 0040000) {
			v |= FDPUT_POS_UNLOCK;
			mutex_lock(&file->f_pos_lock);
		}
	}
	return v;
}

void __f_unlock_pos(struct file *f) __no_thread_safety_analysis { mutex_unlock(&f->f_pos_lock); }

int iterate_fd(struct files_struct *files, unsigned int n, int (*f)(const void *, struct file *, unsigned),
	       const void *p)
{
	int res = 0;

	if (!files)
		return 0;
	spin_lock(&files->file_lock);
	for (struct fdtable *fdt = files_fdtable(files); n < fdt->max_fds; n++) {
		struct file *file = fdt->fd[n];
		if (!file)
			continue;
		res = f(p, file, n);
		if (res)
			break;
	}
	spin_unlock(&files->file_lock);
	return res;
}

int do_dup2(struct files_struct *files, struct file *file, unsigned int fd, unsigned int flags) __no_thread_safety_analysis
{
	struct file *tofree;
	struct fdtable *fdt = files_fdtable(files);

	fd = array_index_nospec(fd, fdt->max_fds);
	tofree = fdt->fd[fd];
	// Reserved by a concurrent open.
	if (!tofree && test_bit(fd, fdt->open_fds)) {
		spin_unlock(&files->file_lock);
		return -EBUSY;
	}
	get_file(file);
	rcu_assign_pointer(fdt->fd[fd], file);
	__set_open_fd(fd, fdt);
	__set_close_on_exec(fd, fdt, flags & OF_CLOEXEC);
	spin_unlock(&files->file_lock);
	if (tofree)
		filp_close(tofree, files);
	return (int)fd;
}

int replace_fd(unsigned int fd, struct file *file, unsigned int flags) __no_thread_safety_analysis
{
	struct files_struct *files = current->files;
	int err;

	if (!file)
		return close_fd(fd);
	if (fd >= rlimit_nofile())
		return -EBADF;
	spin_lock(&files->file_lock);
	err = expand_files(files, fd);
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err;
	}
	return do_dup2(files, file, fd, flags);
}

// TODO: security modules and socket cgroup data; nothing to check or update.
static int security_file_receive(struct file *file) { return 0; }
static void __receive_sock(struct file *file) {}

int __receive_fd(struct file *file, int __user *ufd, unsigned int o_flags)
{
	int new_fd, error = security_file_receive(file);

	if (error)
		return error;
	new_fd = get_unused_fd_flags(o_flags);
	if (new_fd < 0)
		return new_fd;
	if (ufd) {
		if (copy_to_user(ufd, &new_fd, sizeof(new_fd))) {
			put_unused_fd(new_fd);
			return -EFAULT;
		}
	}
	fd_install(new_fd, get_file(file));
	__receive_sock(file);
	return new_fd;
}

int receive_fd(struct file *file, unsigned int o_flags) { return __receive_fd(file, nullptr, o_flags); }

int receive_fd_replace(int new_fd, struct file *file, unsigned int o_flags)
{
	int error = security_file_receive(file);

	if (error)
		return error;
	error = replace_fd(new_fd, file, o_flags);
	if (error < 0)
		return error;
	__receive_sock(file);
	return new_fd;
}

int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags) __no_thread_safety_analysis
{
	int err = -EBADF;
	struct file *file;
	struct files_struct *files = current->files;

	if ((flags & ~OF_CLOEXEC) != 0)
		return -EINVAL;
	if (unlikely(oldfd == newfd))
		return -EINVAL;
	if (newfd >= rlimit_nofile())
		return -EBADF;
	spin_lock(&files->file_lock);
	err = expand_files(files, newfd);
	file = files_lookup_fd_raw(files, oldfd);
	if (unlikely(!file)) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err == -EMFILE ? -EBADF : err;
	}
	return do_dup2(files, file, newfd, flags);
}

long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags) { return ksys_dup3(oldfd, newfd, flags); }

long sys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (unlikely(newfd == oldfd)) {
		int retval = (int)oldfd;
		rcu_read_lock();
		if (!files_lookup_fd_raw(current->files, oldfd))
			retval = -EBADF;
		rcu_read_unlock();
		return retval;
	}
	return ksys_dup3(oldfd, newfd, 0);
}

long sys_dup(unsigned int fildes)
{
	int ret = -EBADF;
	struct file *file = fget_raw(fildes);

	if (file) {
		ret = get_unused_fd_flags(0);
		if (ret >= 0)
			fd_install(ret, file);
		else
			fput(file);
	}
	return ret;
}

int f_dupfd(unsigned int from, struct file *file, unsigned int flags)
{
	unsigned long nofile = rlimit_nofile();
	int err;

	if (from >= nofile)
		return -EINVAL;
	err = alloc_fd(from, nofile > ~0u ? ~0u : (unsigned int)nofile, flags);
	if (err >= 0) {
		get_file(file);
		fd_install(err, file);
	}
	return err;
}
}
