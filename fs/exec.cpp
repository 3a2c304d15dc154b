/*
 * Executing programs: the execve calls, the per-execution record with its
 * argument area in the new address space, the registry of executable
 * formats, and the commit that replaces the old program with the new one.
 */
#include <telvo/binfmts.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/fs_struct.h>
#include <telvo/namei.h>
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/highmem.h>
#include <telvo/sched.h>
#include <telvo/sched/mm.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/sched/coredump.h>
#include <telvo/signal.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/user_namespace.h>
#include <telvo/pid.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/kmod.h>
#include <telvo/module.h>
#include <telvo/rwlock.h>
#include <telvo/mutex.h>
#include <telvo/rwsem.h>
#include <telvo/security.h>
#include <telvo/sysctl.h>
#include <telvo/uaccess.h>
#include <telvo/swap.h>
#include <telvo/tlb.h>
#include <telvo/guard.h>
#include <telvo/irqflags.h>
#include <telvo/stat.h>
#include <telvo/syscalls.h>
#include <asm/cacheflush.h>
#include <asm/mmu_context.h>
#include <asm/thread_notify.h>
#include "exec_internal.h"

namespace {

LIST_HEAD(formats);
inline bool task_no_new_privs(struct task_struct *p) { return test_bit(TASK_ATOMIC_NO_NEW_PRIVS, &p->atomic_flags); }
DEFINE_RWLOCK(binfmt_lock);

// A vector of string pointers from user space or from the kernel.
struct user_arg_ptr {
	bool is_kernel;
	union {
		const char __user *const __user *user;
		const char *const *kernel;
	} ptr;
};

// Entry nr of a vector: the pointer, or an error pointer for a fault.
const char __user *get_user_arg_ptr(struct user_arg_ptr argv, int nr)
{
	const char __user *native;

	if (argv.is_kernel)
		return (const char __user *)argv.ptr.kernel[nr];
	if (copy_from_user(&native, argv.ptr.user + nr, sizeof(native)))
		return (const char __user *)ERR_PTR(-EFAULT);
	return native;
}

// The entries before the null one: the count or a negative error.
int count(struct user_arg_ptr argv, int max)
{
	int i = 0;

	if (!argv.is_kernel && !argv.ptr.user)
		return 0;
	if (argv.is_kernel && !argv.ptr.kernel)
		return 0;
	for (;;) {
		const char __user *p = get_user_arg_ptr(argv, i);

		if (!p)
			break;
		if (IS_ERR(p))
			return -EFAULT;
		if (i >= max)
			return -E2BIG;
		++i;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
	}
	return i;
}

/*
 * The pages of a long argument list belong to the process that is about
 * to be replaced until the switch: charge them to it.
 */
void acct_arg_size(struct telvo_binprm *bprm, unsigned long pages)
{
	struct mm_struct *mm = current->mm;
	long diff = (long)(pages - bprm->vma_pages);

	if (!mm || !diff)
		return;
	bprm->vma_pages = pages;
	add_mm_counter(mm, MM_ANONPAGES, diff);
}

struct page *get_arg_page(struct telvo_binprm *bprm, unsigned long pos, int write) __no_thread_safety_analysis
{
	struct page *page;
	struct vm_area_struct *vma = bprm->vma;
	struct mm_struct *mm = bprm->mm;
	long ret;

	if (write && pos < vma->vm_start) {
		down_write(&mm->mmap_lock);
		ret = expand_downwards(vma, pos);
		if (unlikely(ret < 0)) {
			up_write(&mm->mmap_lock);
			return nullptr;
		}
		downgrade_write(&mm->mmap_lock);
	} else {
		down_read(&mm->mmap_lock);
	}
	ret = get_user_pages_remote(mm, pos, 1, write ? FOLL_WRITE : 0, &page, nullptr, nullptr);
	up_read(&mm->mmap_lock);
	if (ret <= 0)
		return nullptr;
	if (write)
		acct_arg_size(bprm, vma_pages(vma));
	return page;
}

void put_arg_page(struct page *page) { put_page(page); }

void flush_arg_page(struct telvo_binprm *bprm, unsigned long pos, struct page *page)
{
	flush_cache_page(bprm->vma, pos, page_to_pfn(page));
}

// The stack's flags; old programs that expect readable memory to execute get an executable one.
inline unsigned long stack_flags(void)
{
	return VM_STACK_FLAGS | ((current->personality & PER_READ_IMPLIES_EXEC) ? VM_EXEC : 0);
}

// The first stack page, one page under the top of user space.
int __bprm_mm_init(struct telvo_binprm *bprm) __no_thread_safety_analysis
{
	int err;
	struct vm_area_struct *vma;
	struct mm_struct *mm = bprm->mm;

	bprm->vma = vma = vm_area_alloc(mm);
	if (!vma)
		return -ENOMEM;
	if (down_write_killable(&mm->mmap_lock)) {
		err = -EINTR;
		goto err_free;
	}
	// Anonymous memory: no operations.
	vma->vm_ops = nullptr;
	vma->vm_end = STACK_TOP_MAX;
	vma->vm_start = vma->vm_end - PAGE_SIZE;
	vma->vm_flags = stack_flags() | VM_STACK_INCOMPLETE_SETUP;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	err = insert_vm_struct(mm, vma);
	if (err)
		goto err;
	mm->stack_vm = mm->total_vm = 1;
	up_write(&mm->mmap_lock);
	bprm->p = vma->vm_end - sizeof(void *);
	return 0;
err:
	up_write(&mm->mmap_lock);
err_free:
	bprm->vma = nullptr;
	vm_area_free(vma);
	return err;
}

int bprm_mm_init(struct telvo_binprm *bprm)
{
	int err;
	struct mm_struct *mm;

	bprm->mm = mm = mm_alloc();
	if (!mm)
		return -ENOMEM;
	{
		Guard<spinlock_t> guard(&current->group_leader->alloc_lock);
		bprm->rlim_stack = current->signal->rlim[RLIMIT_STACK];
	}
	err = __bprm_mm_init(bprm);
	if (err) {
		bprm->mm = nullptr;
		mmdrop(mm);
	}
	return err;
}

void free_bprm(struct telvo_binprm *bprm)
{
	if (bprm->mm) {
		acct_arg_size(bprm, 0);
		mmput(bprm->mm);
	}
	if (bprm->cred) {
		mutex_unlock(&current->signal->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	if (bprm->file) {
		allow_write_access(bprm->file);
		fput(bprm->file);
	}
	if (bprm->executable)
		fput(bprm->executable);
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	kfree(bprm->fdpath);
	kfree(bprm);
}

struct telvo_binprm *alloc_bprm(int fd, struct filename *filename)
{
	struct telvo_binprm *bprm = (struct telvo_binprm *)kzalloc(sizeof(struct telvo_binprm), GFP_KERNEL);
	int retval = -ENOMEM;

	if (!bprm)
		goto out;
	if (fd == AT_FDCWD || filename->name[0] == '/') {
		bprm->filename = filename->name;
	} else {
		if (filename->name[0] == '\0') {
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d", fd);
			bprm->comm_from_dentry = 1;
		} else {
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d/%s", fd, filename->name);
		}
		if (!bprm->fdpath)
			goto out_free;
		bprm->filename = bprm->fdpath;
	}
	bprm->interp = bprm->filename;
	retval = bprm_mm_init(bprm);
	if (retval)
		goto out_free;
	return bprm;
out_free:
	free_bprm(bprm);
out:
	return (struct telvo_binprm *)ERR_PTR(retval);
}

/*
 * Copies the strings of a vector from the last to the first, each
 * backwards in pieces that never cross a page, so the first string ends
 * up lowest.
 */
int copy_strings(int argc, struct user_arg_ptr argv, struct telvo_binprm *bprm)
{
	struct page *kmapped_page = nullptr;
	char *kaddr = nullptr;
	unsigned long kpos = 0;
	int ret;

	while (argc-- > 0) {
		const char __user *str;
		long len;
		unsigned long pos;

		ret = -EFAULT;
		str = get_user_arg_ptr(argv, argc);
		if (IS_ERR(str))
			goto out;
		len = strnlen_user(str, MAX_ARG_STRLEN);
		if (!len)
			goto out;
		ret = -E2BIG;
		if (len > MAX_ARG_STRLEN)
			goto out;
		// p may not go under argmin (checked as a distance: no wrap).
		if (bprm->p - bprm->argmin < (unsigned long)len)
			goto out;
		pos = bprm->p;
		str += len;
		bprm->p -= len;

		while (len > 0) {
			unsigned long offset, bytes_to_copy;

			if (fatal_signal_pending(current)) {
				ret = -ERESTARTNOHAND;
				goto out;
			}
				offset = pos % PAGE_SIZE;
			if (offset == 0)
				offset = PAGE_SIZE;
			bytes_to_copy = offset;
			if (bytes_to_copy > (unsigned long)len)
				bytes_to_copy = (unsigned long)len;
			offset -= bytes_to_copy;
			pos -= bytes_to_copy;
			str -= bytes_to_copy;
			len -= (long)bytes_to_copy;

			if (!kmapped_page || kpos != (pos & PAGE_MASK)) {
				struct page *page = get_arg_page(bprm, pos, 1);

				if (!page) {
					ret = -E2BIG;
					goto out;
				}
				if (kmapped_page) {
					flush_dcache_page(kmapped_page);
					kunmap_local(kaddr);
					put_arg_page(kmapped_page);
				}
				kmapped_page = page;
				kaddr = (char *)kmap_local_page(kmapped_page);
				kpos = pos & PAGE_MASK;
				flush_arg_page(bprm, kpos, kmapped_page);
			}
			if (copy_from_user(kaddr + offset, str, bytes_to_copy)) {
				ret = -EFAULT;
				goto out;
			}
		}
	}
	ret = 0;
out:
	if (kmapped_page) {
		flush_dcache_page(kmapped_page);
		kunmap_local(kaddr);
		put_arg_page(kmapped_page);
	}
	return ret;
}

int copy_strings_kernel(int argc, const char *const *argv, struct telvo_binprm *bprm)
{
	while (argc-- > 0) {
		int ret = copy_string_kernel(argv[argc], bprm);

		if (ret < 0)
			return ret;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
	}
	return 0;
}

// Open for execution: a regular file on an exec mount, writers kept out.
struct file *do_open_execat(int fd, struct filename *name, int flags)
{
	struct file *file;
	int err;
	struct open_flags open_exec_flags = {
		.open_flag = OF_LARGEFILE | OF_EXEC,
		.mode = 0,
		.acc_mode = MAY_EXEC,
		.intent = LKUP_OPEN,
		.lookup_flags = LKUP_FOLLOW,
	};

	if ((flags & ~(AT_EXEC_SYMLINK_NOFOLLOW | AT_EXEC_EMPTY_PATH)) != 0)
		return (struct file *)ERR_PTR(-EINVAL);
	if (flags & AT_EXEC_SYMLINK_NOFOLLOW)
		open_exec_flags.lookup_flags &= ~LKUP_FOLLOW;
	if (flags & AT_EXEC_EMPTY_PATH)
		open_exec_flags.lookup_flags |= LKUP_EMPTY;

	file = do_filp_open(fd, name, &open_exec_flags);
	if (IS_ERR(file))
		goto out;
	// Files that are not regular were allowed to open only by a fault elsewhere.
	err = -EACCES;
	if (WARN_ON_ONCE(!S_ISREG(file_inode(file)->i_mode)) || path_noexec(&file->f_path))
		goto exit;
	err = deny_write_access(file);
	if (err)
		goto exit;
	// TODO: report the open (with its execution mark) to file-change
	// notification once it exists, for names that are not empty.
out:
	return file;
exit:
	fput(file);
	return (struct file *)ERR_PTR(err);
}

// Printable heads (text, line ends) ask for no format module.
inline bool printable(unsigned char c) { return (c >= ' ' && c <= '~') || c == '\t' || c == '\n'; }

int prepare_binprm(struct telvo_binprm *bprm)
{
	loff_t pos = 0;

	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	ssize_t n = kernel_read(bprm->file, bprm->buf, BINPRM_BUF_SIZE, &pos);
	return n < 0 ? (int)n : 0;
}

int search_binary_handler(struct telvo_binprm *bprm)
{
	bool need_retry = true;
	struct telvo_binfmt *fmt;
	int retval;

	retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;
	retval = security_bprm_check(bprm);
	if (retval)
		return retval;

	retval = -ENOENT;
retry:
	read_lock(&binfmt_lock);
	list_for_each_entry(fmt, &formats, lh) {
		if (!try_module_get(fmt->module))
			continue;
		read_unlock(&binfmt_lock);
		retval = fmt->load_binary(bprm);
		read_lock(&binfmt_lock);
		module_put(fmt->module);
		if (bprm->point_of_no_return || retval != -ENOEXEC) {
			read_unlock(&binfmt_lock);
			return retval;
		}
	}
	read_unlock(&binfmt_lock);

	if (need_retry) {
		if (printable((unsigned char)bprm->buf[0]) && printable((unsigned char)bprm->buf[1]) &&
		    printable((unsigned char)bprm->buf[2]) && printable((unsigned char)bprm->buf[3]))
			return retval;
		if (request_module("binfmt-%04x", *(unsigned short *)(bprm->buf + 2)) < 0)
			return retval;
		need_retry = false;
		goto retry;
	}
	return retval;
}

int exec_binprm(struct telvo_binprm *bprm)
{
	int ret, depth;

	// TODO: the old pid (and as the parent sees it) for the execution
	// event, the tracer's exec stop and the process connector.
	for (depth = 0;; depth++) {
		struct file *exec;

		if (depth >= MAX_BINFMT_DEPTH)
			return -ELOOP;
		ret = search_binary_handler(bprm);
		if (ret < 0)
			return ret;
		if (!bprm->interpreter)
			break;
		exec = bprm->file;
		bprm->file = bprm->interpreter;
		bprm->interpreter = nullptr;
		allow_write_access(exec);
		if (unlikely(bprm->have_execfd)) {
			if (bprm->executable) {
				fput(exec);
				return -ENOEXEC;
			}
			bprm->executable = exec;
		} else {
			fput(exec);
		}
	}
	// TODO: audit of the execution, the sched_process_exec event, the
	// tracer's exec event and the process connector, with their subsystems.
	return 0;
}

/*
 * The fs context is shared with another process: a privilege change would
 * leak through it. Otherwise keep clones from sharing it until the end.
 */
void check_unsafe_exec(struct telvo_binprm *bprm)
{
	struct task_struct *p = current, *t;
	unsigned int n_fs;

	if (p->ptrace)
		bprm->unsafe |= LSM_UNSAFE_PTRACE;
	if (task_no_new_privs(current))
		bprm->unsafe |= LSM_UNSAFE_NO_NEW_PRIVS;

	n_fs = 1;
	spin_lock(&p->fs->lock);
	rcu_read_lock();
	for_each_thread(p, t) {
		if (t != p && t->fs == p->fs)
			n_fs++;
	}
	rcu_read_unlock();
	if ((unsigned int)p->fs->users > n_fs)
		bprm->unsafe |= LSM_UNSAFE_SHARE;
	else
		p->fs->in_exec = 1;
	spin_unlock(&p->fs->lock);
}

int prepare_bprm_creds(struct telvo_binprm *bprm)
{
	if (mutex_lock_interruptible(&current->signal->cred_guard_mutex))
		return -ERESTARTNOINTR;
	bprm->cred = prepare_exec_creds();
	if (likely(bprm->cred))
		return 0;
	mutex_unlock(&current->signal->cred_guard_mutex);
	return -ENOMEM;
}

int bprm_execve(struct telvo_binprm *bprm, int fd, struct filename *filename, int flags)
{
	struct file *file;
	int retval;

	retval = prepare_bprm_creds(bprm);
	if (retval)
		return retval;
	check_unsafe_exec(bprm);
	current->in_execve = true;

	file = do_open_execat(fd, filename, flags);
	retval = (int)PTR_ERR(file);
	if (IS_ERR(file))
		goto out_unmark;
	sched_exec();
	bprm->file = file;
	// A name through a close-on-exec descriptor dies with the descriptor.
	if (bprm->fdpath && get_close_on_exec((unsigned int)fd))
		bprm->interp_flags |= BINPRM_FLAGS_PATH_INACCESSIBLE;

	retval = security_bprm_creds_for_exec(bprm);
	if (retval)
		goto out;
	retval = exec_binprm(bprm);
	if (retval < 0)
		goto out;

	current->fs->in_exec = 0;
	current->in_execve = false;
	// TODO: clear the restartable-sequence registration and fold the
	// accounting integrals with their subsystems.
	return retval;

out:
	// The old program is gone: nothing to return to.
	if (bprm->point_of_no_return && !fatal_signal_pending(current))
		force_fatal_sig(SIGSEGV);
out_unmark:
	current->fs->in_exec = 0;
	current->in_execve = false;
	return retval;
}

/*
 * Counts the vectors, then copies the file name, the environment and the
 * arguments, top down. An empty argv is refused to kernel callers and
 * only warned about for user ones.
 */
int bprm_take_args(struct telvo_binprm *bprm, struct user_arg_ptr argv, struct user_arg_ptr envp)
{
	int retval = count(argv, MAX_ARG_STRINGS);

	if (retval == 0) {
		if (WARN_ON_ONCE(argv.is_kernel))
			return -EINVAL;
		pr_warn_once("process '%s' launched '%s' with NULL argv: empty string added\n", current->comm,
			     bprm->filename);
	}
	if (retval < 0)
		return retval;
	bprm->argc = retval;
	retval = count(envp, MAX_ARG_STRINGS);
	if (retval < 0)
		return retval;
	bprm->envc = retval;

	retval = bprm_stack_limits(bprm);
	if (retval < 0)
		return retval;
	retval = copy_string_kernel(bprm->filename, bprm);
	if (retval < 0)
		return retval;
	bprm->exec = bprm->p;
	if (envp.is_kernel)
		retval = copy_strings_kernel(bprm->envc, envp.ptr.kernel, bprm);
	else
		retval = copy_strings(bprm->envc, envp, bprm);
	if (retval < 0)
		return retval;
	if (argv.is_kernel)
		return copy_strings_kernel(bprm->argc, argv.ptr.kernel, bprm);
	return copy_strings(bprm->argc, argv, bprm);
}

int do_execveat_common(int fd, struct filename *filename, struct user_arg_ptr argv, struct user_arg_ptr envp,
		       int flags)
{
	struct telvo_binprm *bprm;
	int retval;

	if (IS_ERR(filename))
		return (int)PTR_ERR(filename);

	// A set*id call that pushed the user over its process limit.
	if ((current->flags & TASKF_NPROC_EXCEEDED) && is_rlimit_overlimit(current_ucounts(), UCOUNT_RLIMIT_NPROC,
									  task_rlimit(current, RLIMIT_NPROC))) {
		retval = -EAGAIN;
		goto out_ret;
	}
	current->flags &= ~TASKF_NPROC_EXCEEDED;

	bprm = alloc_bprm(fd, filename);
	if (IS_ERR(bprm)) {
		retval = (int)PTR_ERR(bprm);
		goto out_ret;
	}

	retval = bprm_take_args(bprm, argv, envp);
	if (retval < 0)
		goto out_free;

	// An empty argv still gives the program an argv[0].
	if (bprm->argc == 0) {
		retval = copy_string_kernel("", bprm);
		if (retval < 0)
			goto out_free;
		bprm->argc = 1;
	}

	retval = bprm_execve(bprm, fd, filename, flags);
out_free:
	free_bprm(bprm);
out_ret:
	putname(filename);
	return retval;
}

int do_execve(struct filename *filename, const char __user *const __user *__argv,
	      const char __user *const __user *__envp)
{
	struct user_arg_ptr argv = { .is_kernel = false, .ptr = { .user = __argv } };
	struct user_arg_ptr envp = { .is_kernel = false, .ptr = { .user = __envp } };

	return do_execveat_common(AT_FDCWD, filename, argv, envp, 0);
}

int do_execveat(int fd, struct filename *filename, const char __user *const __user *__argv,
		const char __user *const __user *__envp, int flags)
{
	struct user_arg_ptr argv = { .is_kernel = false, .ptr = { .user = __argv } };
	struct user_arg_ptr envp = { .is_kernel = false, .ptr = { .user = __envp } };

	return do_execveat_common(fd, filename, argv, envp, flags);
}

} // namespace

extern "C" {

int bprm_stack_limits(struct telvo_binprm *bprm) { return bprm_stack_limits_of(bprm); }

void __register_binfmt(struct telvo_binfmt *fmt, int insert)
{
	write_lock(&binfmt_lock);
	if (insert)
		list_add(&fmt->lh, &formats);
	else
		list_add_tail(&fmt->lh, &formats);
	write_unlock(&binfmt_lock);
}

void unregister_binfmt(struct telvo_binfmt *fmt)
{
	write_lock(&binfmt_lock);
	list_del(&fmt->lh);
	write_unlock(&binfmt_lock);
}

struct file *open_exec(const char *name)
{
	struct filename *filename = getname_kernel(name);
	struct file *f = (struct file *)ERR_CAST(filename);

	if (!IS_ERR(filename)) {
		f = do_open_execat(AT_FDCWD, filename, 0);
		putname(filename);
	}
	return f;
}

int copy_string_kernel(const char *arg, struct telvo_binprm *bprm)
{
	long len = (long)strnlen(arg, MAX_ARG_STRLEN) + 1;
	unsigned long pos = bprm->p;

	if (len > MAX_ARG_STRLEN)
		return -E2BIG;
	if (bprm->p - bprm->argmin < (unsigned long)len)
		return -E2BIG;
	bprm->p -= len;
	arg += len;

	while (len > 0) {
		unsigned long bytes_to_copy = pos % PAGE_SIZE;
		struct page *page;
		char *kaddr;

		if (bytes_to_copy == 0)
			bytes_to_copy = PAGE_SIZE;
		if (bytes_to_copy > (unsigned long)len)
			bytes_to_copy = (unsigned long)len;
		len -= (long)bytes_to_copy;
		arg -= bytes_to_copy;
		pos -= bytes_to_copy;

		page = get_arg_page(bprm, pos, 1);
		if (!page)
			return -E2BIG;
		kaddr = (char *)kmap_local_page(page);
		flush_arg_page(bprm, pos & PAGE_MASK, page);
		memcpy(kaddr + offset_in_page(pos), arg, bytes_to_copy);
		flush_dcache_page(page);
		kunmap_local(kaddr);
		put_arg_page(page);
	}
	return 0;
}

int remove_arg_zero(struct telvo_binprm *bprm)
{
	unsigned long offset;
	char *kaddr;
	struct page *page;

	if (!bprm->argc)
		return 0;
	do {
		offset = bprm->p & ~PAGE_MASK;
		page = get_arg_page(bprm, bprm->p, 0);
		if (!page)
			return -EFAULT;
		kaddr = (char *)kmap_local_page(page);
		for (; offset < PAGE_SIZE && kaddr[offset]; offset++, bprm->p++)
			;
		kunmap_local(kaddr);
		put_arg_page(page);
	} while (offset == PAGE_SIZE);
	bprm->p++;
	bprm->argc--;
	return 0;
}

int bprm_change_interp(const char *interp, struct telvo_binprm *bprm)
{
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	bprm->interp = kstrdup(interp, GFP_KERNEL);
	if (!bprm->interp)
		return -ENOMEM;
	return 0;
}

void set_binfmt(struct telvo_binfmt *new_fmt)
{
	struct mm_struct *mm = current->mm;

	if (mm->binfmt)
		module_put(mm->binfmt->module);
	mm->binfmt = new_fmt;
	if (new_fmt)
		(void)try_module_get(new_fmt->module);
}

int kernel_execve(const char *kernel_filename, const char *const *argv, const char *const *envp)
{
	struct user_arg_ptr kargv = { .is_kernel = true, .ptr = { .kernel = argv } };
	struct user_arg_ptr kenvp = { .is_kernel = true, .ptr = { .kernel = envp } };
	struct filename *filename;
	struct telvo_binprm *bprm;
	int fd = AT_FDCWD;
	int retval;

	if (WARN_ON_ONCE(current->flags & TASKF_KTHREAD))
		return -EINVAL;
	filename = getname_kernel(kernel_filename);
	if (IS_ERR(filename))
		return (int)PTR_ERR(filename);
	bprm = alloc_bprm(fd, filename);
	if (IS_ERR(bprm)) {
		retval = (int)PTR_ERR(bprm);
		goto out_ret;
	}

	retval = bprm_take_args(bprm, kargv, kenvp);
	if (retval < 0)
		goto out_free;

	retval = bprm_execve(bprm, fd, filename, 0);
out_free:
	free_bprm(bprm);
out_ret:
	putname(filename);
	return retval;
}

long sys_execve(const char __user *filename, const char __user *const __user *argv,
		const char __user *const __user *envp)
{
	return do_execve(getname(filename), argv, envp);
}

long sys_execveat(int fd, const char __user *filename, const char __user *const __user *argv,
		  const char __user *const __user *envp, int flags)
{
	return do_execveat(fd, getname_uflags(filename, flags), argv, envp, flags);
}

} // extern "C"

/*
 * Committing to the new program.
 */
extern "C" {
int suid_dumpable_max = SUID_DUMP_ROOT;
struct kmem_cache *sighand_cache(void);
int unshare_files(void);
}

namespace {

inline bool thread_group_leader(struct task_struct *p) { return p->exit_signal >= 0; }
inline struct user_namespace *file_mnt_user_ns(struct file *file) { return file->f_path.mnt->mnt_userns; }

/*
 * Every other thread of the group is killed; a non-leader that executes
 * takes over the leader's identity, and the old leader is reaped.
 */
int de_thread(struct task_struct *tsk) __no_thread_safety_analysis
{
	struct signal_struct *sig = tsk->signal;
	spinlock_t *lock = &tsk->sighand->siglock;

	if (thread_group_empty(tsk))
		goto no_thread_group;

	spin_lock_irq(lock);
	if ((sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exec_task) {
		// Another thread executes or the group exits: let it win.
		spin_unlock_irq(lock);
		return -EAGAIN;
	}
	sig->group_exec_task = tsk;
	sig->notify_count = zap_other_threads(tsk);
	if (!thread_group_leader(tsk))
		sig->notify_count--;

	while (sig->notify_count) {
		__set_current_state(TASK_STATE_KILLABLE);
		spin_unlock_irq(lock);
		schedule();
		if (fatal_signal_pending(tsk))
			goto killed;
		spin_lock_irq(lock);
	}
	spin_unlock_irq(lock);

	if (!thread_group_leader(tsk)) {
		struct task_struct *leader = tsk->group_leader;

		for (;;) {
			// TODO: inside the control groups' thread-group change section.
			spin_lock(&tasklist_lock);
			sig->notify_count = -1;
			if (likely(leader->exit_state))
				break;
			__set_current_state(TASK_STATE_KILLABLE);
			spin_unlock(&tasklist_lock);
			schedule();
			if (fatal_signal_pending(tsk))
				goto killed;
		}
		tsk->start_time = leader->start_time;
		tsk->start_boottime = leader->start_boottime;
		exchange_tids(tsk, leader);
		transfer_pid(leader, tsk, PIDTYPE_TGID);
		transfer_pid(leader, tsk, PIDTYPE_PGID);
		transfer_pid(leader, tsk, PIDTYPE_SID);
		// Readers walk the task list under RCU: publish the new entry last.
		tsk->tasks.next = leader->tasks.next;
		tsk->tasks.prev = leader->tasks.prev;
		rcu_assign_pointer(tsk->tasks.prev->next, &tsk->tasks);
		tsk->tasks.next->prev = &tsk->tasks;
		list_replace_init(&leader->sibling, &tsk->sibling);
		tsk->group_leader = tsk;
		leader->group_leader = tsk;
		tsk->exit_signal = SIGCHLD;
		leader->exit_signal = -1;
		WARN_ON(leader->exit_state != EXIT_STATE_ZOMBIE);
		leader->exit_state = EXIT_STATE_DEAD;
		// TODO: wake a tracer of the old leader with process tracing.
		spin_unlock(&tasklist_lock);
		release_task(leader);
	}

	sig->group_exec_task = nullptr;
	sig->notify_count = 0;

no_thread_group:
	tsk->exit_signal = SIGCHLD;
	return 0;

killed:
	spin_lock(&tasklist_lock);
	sig->group_exec_task = nullptr;
	sig->notify_count = 0;
	spin_unlock(&tasklist_lock);
	return -EAGAIN;
}

// A handler table shared with another process becomes this one's own.
int unshare_sighand(struct task_struct *me) __no_thread_safety_analysis
{
	struct sighand_struct *oldsighand = me->sighand;

	if (refcount_read(&oldsighand->count) != 1) {
		auto *newsighand = (struct sighand_struct *)kmem_cache_alloc(sighand_cache(), GFP_KERNEL);

		if (!newsighand)
			return -ENOMEM;
		refcount_set(&newsighand->count, 1);
		spin_lock(&tasklist_lock);
		spin_lock(&oldsighand->siglock);
		memcpy(newsighand->action, oldsighand->action, sizeof(newsighand->action));
		rcu_assign_pointer(me->sighand, newsighand);
		spin_unlock(&oldsighand->siglock);
		spin_unlock(&tasklist_lock);
		__cleanup_sighand(oldsighand);
	}
	return 0;
}

// Installs the new address space; the old one is released.
int exec_mmap(struct mm_struct *mm) __no_thread_safety_analysis
{
	struct task_struct *tsk = current;
	struct mm_struct *old_mm, *active_mm;
	int ret;

	old_mm = current->mm;
	exec_mm_release(tsk, old_mm);
	if (old_mm)
		sync_mm_rss(old_mm);

	ret = down_write_killable(&tsk->signal->exec_update_lock);
	if (ret)
		return ret;
	if (old_mm) {
		// A task with a pending fatal signal dies rather than executes.
		ret = down_read_killable(&old_mm->mmap_lock);
		if (ret) {
			up_write(&tsk->signal->exec_update_lock);
			return ret;
		}
	}

	spin_lock(&tsk->alloc_lock);
	// TODO: membarrier's state for the new space with the scheduler's
	// membarrier support.
	local_irq_disable();
	active_mm = tsk->active_mm;
	tsk->active_mm = mm;
	tsk->mm = mm;
	switch_mm_irqs_off(active_mm, mm, tsk);
	local_irq_enable();
	spin_unlock(&tsk->alloc_lock);
	// TODO: the multi-generation LRU's list of address spaces.

	if (old_mm) {
		up_read(&old_mm->mmap_lock);
		unsigned long hiwater = max(old_mm->hiwater_rss, get_mm_rss(old_mm));
		if (tsk->signal->maxrss < hiwater)
			tsk->signal->maxrss = hiwater;
		mm_update_next_owner(old_mm);
		mmput(old_mm);
	}
	// Without an old space the task ran on a borrowed one, which the
	// scheduler lends without a reference.
	return 0;
}

// Set-user-ID and set-group-ID programs: the owner becomes the effective user.
void bprm_fill_uid(struct telvo_binprm *bprm, struct file *file) __no_thread_safety_analysis
{
	struct user_namespace *mnt_userns = file_mnt_user_ns(file);
	struct inode *inode = file_inode(file);
	unsigned int mode;
	kuid_t vfsuid;
	kgid_t vfsgid;

	if (file->f_path.mnt->mnt_flags & MNTF_NOSUID)
		return;
	if (task_no_new_privs(current))
		return;
	mode = READ_ONCE(inode->i_mode);
	if (!(mode & (S_ISUID | S_ISGID)))
		return;

	// Owner and mode may change meanwhile: read them again under the lock.
	down_write(&inode->i_rwsem);
	mode = inode->i_mode;
	vfsuid = i_uid_into_mnt(mnt_userns, inode);
	vfsgid = i_gid_into_mnt(mnt_userns, inode);
	int err = inode_permission(mnt_userns, inode, MAY_EXEC);
	up_write(&inode->i_rwsem);
	if (err)
		return;
	if (!kuid_has_mapping(bprm->cred->user_ns, vfsuid) || !kgid_has_mapping(bprm->cred->user_ns, vfsgid))
		return;
	if (mode & S_ISUID) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->euid = vfsuid;
	}
	// Without group execute the bit marks mandatory locking, not set-group-ID.
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->egid = vfsgid;
	}
}

int bprm_creds_from_file(struct telvo_binprm *bprm)
{
	struct file *file = bprm->execfd_creds ? bprm->executable : bprm->file;

	bprm_fill_uid(bprm, file);
	return security_bprm_creds_from_file(bprm, file);
}

} // namespace

extern "C" {

char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	Guard<spinlock_t> guard(&tsk->alloc_lock);
	strscpy_pad(buf, tsk->comm, buf_size);
	return buf;
}

void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec)
{
	{
		Guard<spinlock_t> guard(&tsk->alloc_lock);
		// TODO: the task_rename trace event.
		strscpy_pad(tsk->comm, buf, sizeof(tsk->comm));
	}
	// TODO: tell performance events the new name (from an execution when exec).
	(void)exec;
}

void would_dump(struct telvo_binprm *bprm, struct file *file)
{
	struct inode *inode = file_inode(file);
	struct user_namespace *mnt_userns = file_mnt_user_ns(file);

	if (inode_permission(mnt_userns, inode, MAY_READ) < 0) {
		struct user_namespace *old, *user_ns;

		bprm->interp_flags |= BINPRM_FLAGS_ENFORCE_NONDUMP;
		// The namespace privileged over the file judges dumps and tracing.
		user_ns = old = bprm->mm->user_ns;
		while (user_ns != &init_user_ns && !privileged_wrt_inode_uidgid(user_ns, mnt_userns, inode))
			user_ns = user_ns->parent;
		if (old != user_ns) {
			bprm->mm->user_ns = get_user_ns(user_ns);
			put_user_ns(old);
		}
	}
}

int begin_new_exec(struct telvo_binprm *bprm) __no_thread_safety_analysis
{
	struct task_struct *me = current;
	int retval;

	retval = bprm_creds_from_file(bprm);
	if (retval)
		return retval;

	// The old program is gone from here on: any error kills the task.
	bprm->point_of_no_return = 1;

	retval = de_thread(me);
	if (retval)
		goto out;
	// TODO: cancel the task's io_uring requests with io_uring.
	retval = unshare_files();
	if (retval)
		goto out;
	retval = set_mm_exe_file(bprm->mm, bprm->file);
	if (retval)
		goto out;

	would_dump(bprm, bprm->file);
	if (bprm->have_execfd)
		would_dump(bprm, bprm->executable);

	acct_arg_size(bprm, 0);
	retval = exec_mmap(bprm->mm);
	if (retval)
		goto out;
	bprm->mm = nullptr;

	// TODO: remove CPU-time timers and delete POSIX timers with the timers.
	flush_itimer_signals();

	retval = unshare_sighand(me);
	if (retval)
		goto out_unlock;

	me->flags &= ~(TASKF_RANDOMIZE | TASKF_FORKNOEXEC | TASKF_NOFREEZE | TASKF_NO_SETAFFINITY);
	flush_thread();
	me->personality &= ~bprm->per_clear;

	do_close_on_exec(me->files);

	if (bprm->secureexec) {
		me->pdeath_signal = 0;
		if (bprm->rlim_stack.rlim_cur > EXEC_DEFAULT_STACK)
			bprm->rlim_stack.rlim_cur = EXEC_DEFAULT_STACK;
	}

	me->sas_ss_sp = 0;
	me->sas_ss_size = 0;
	me->sas_ss_flags = 0;

	if ((bprm->interp_flags & BINPRM_FLAGS_ENFORCE_NONDUMP) || !uid_eq(current_euid(), current_uid()) ||
	    !gid_eq(current_cred()->egid, current_cred()->gid))
		set_dumpable(current->mm, suid_dumpable);
	else
		set_dumpable(current->mm, SUID_DUMP_USER);

	// TODO: tell performance events about the execution.

	if (bprm->comm_from_dentry) {
		rcu_read_lock();
		__set_task_comm(me, (const char *)smp_load_acquire(&bprm->file->f_path.dentry->d_name.name), true);
		rcu_read_unlock();
	} else {
		const char *name = strrchr(bprm->filename, '/');

		__set_task_comm(me, name ? name + 1 : bprm->filename, true);
	}

	WRITE_ONCE(me->self_exec_id, me->self_exec_id + 1);
	flush_signal_handlers(me, 0);

	retval = set_cred_ucounts(bprm->cred);
	if (retval < 0)
		goto out_unlock;
	security_bprm_committing_creds(bprm);
	commit_creds(bprm->cred);
	bprm->cred = nullptr;
	// TODO: detach from inherited performance monitoring when not dumpable.
	security_bprm_committed_creds(bprm);

	if (bprm->have_execfd) {
		retval = get_unused_fd_flags(0);
		if (retval < 0)
			goto out_unlock;
		fd_install((unsigned int)retval, bprm->executable);
		bprm->executable = nullptr;
		bprm->execfd = retval;
	}
	return 0;

out_unlock:
	up_write(&me->signal->exec_update_lock);
	if (!bprm->cred)
		mutex_unlock(&me->signal->cred_guard_mutex);
out:
	return retval;
}

void setup_new_exec(struct telvo_binprm *bprm) __no_thread_safety_analysis
{
	struct task_struct *me = current;

	arch_pick_mmap_layout(me->mm, &bprm->rlim_stack);
	me->mm->task_size = TASK_SIZE;
	up_write(&me->signal->exec_update_lock);
	mutex_unlock(&me->signal->cred_guard_mutex);
}

void finalize_exec(struct telvo_binprm *bprm)
{
	Guard<spinlock_t> guard(&current->group_leader->alloc_lock);
	current->signal->rlim[RLIMIT_STACK] = bprm->rlim_stack;
}

} // extern "C"

namespace {

/*
 * Moves the argument area down by shift: extend the area over the new
 * range, move the page tables, free those no longer covered, shrink it.
 */
int shift_arg_pages(struct vm_area_struct *vma, unsigned long shift)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long old_start = vma->vm_start;
	unsigned long old_end = vma->vm_end;
	unsigned long length = old_end - old_start;
	unsigned long new_start = old_start - shift;
	unsigned long new_end = old_end - shift;
	struct vm_area_struct *next;
	struct mmu_gather tlb;

	BUG_ON(new_start > new_end);
	if (vma != find_vma(mm, new_start))
		return -EFAULT;
	if (__vma_adjust(vma, new_start, old_end, vma->vm_pgoff, nullptr, nullptr))
		return -ENOMEM;
	if (length != move_page_tables(vma, old_start, vma, new_start, length, false))
		return -ENOMEM;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm);
	next = find_vma(mm, old_end);
	if (new_end > old_start)
		free_pgd_range(&tlb, new_end, old_end, new_end, next ? next->vm_start : 0);
	else
		free_pgd_range(&tlb, old_start, old_end, new_end, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb);

	return __vma_adjust(vma, new_start, new_end, vma->vm_pgoff, nullptr, nullptr);
}

} // namespace

extern "C" {

int setup_arg_pages(struct telvo_binprm *bprm, unsigned long stack_top, int executable_stack)
	__no_thread_safety_analysis
{
	unsigned long ret;
	unsigned long stack_shift;
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = bprm->vma;
	struct vm_area_struct *prev = nullptr;
	unsigned long vm_flags;
	unsigned long stack_base;
	unsigned long stack_size;
	unsigned long stack_expand;
	unsigned long rlim_stack;
	struct mmu_gather tlb;

	stack_top = PAGE_ALIGN(stack_top);
	if (unlikely(stack_top < mmap_min_addr) || unlikely(vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr))
		return -ENOMEM;

	stack_shift = vma->vm_end - stack_top;
	bprm->p -= stack_shift;
	mm->arg_start = bprm->p;
	bprm->exec -= stack_shift;
	if (bprm->loader)
		bprm->loader -= stack_shift;

	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;

	vm_flags = stack_flags();
	if (unlikely(executable_stack == EXSTACK_ENABLE_X))
		vm_flags |= VM_EXEC;
	else if (executable_stack == EXSTACK_DISABLE_X)
		vm_flags &= ~VM_EXEC;
	vm_flags |= mm->def_flags;
	vm_flags |= VM_STACK_INCOMPLETE_SETUP;

	tlb_gather_mmu(&tlb, mm);
	ret = (unsigned long)mprotect_fixup(&tlb, vma, &prev, vma->vm_start, vma->vm_end, vm_flags);
	tlb_finish_mmu(&tlb);
	if (ret)
		goto out_unlock;
	BUG_ON(prev != vma);

	if (unlikely(vm_flags & VM_EXEC))
		pr_warn_once("process '%pD4' started with executable stack\n", bprm->file);

	if (stack_shift) {
		ret = (unsigned long)shift_arg_pages(vma, stack_shift);
		if (ret)
			goto out_unlock;
	}

	vma->vm_flags &= ~VM_STACK_INCOMPLETE_SETUP;

	stack_expand = 131072;
	stack_size = vma->vm_end - vma->vm_start;
	rlim_stack = bprm->rlim_stack.rlim_cur & PAGE_MASK;
	if (stack_size + stack_expand > rlim_stack)
		stack_base = vma->vm_end - rlim_stack;
	else
		stack_base = vma->vm_start - stack_expand;
	current->mm->start_stack = bprm->p;
	ret = (unsigned long)expand_stack_locked(vma, stack_base);
	if (ret)
		ret = (unsigned long)-EFAULT;

out_unlock:
	up_write(&mm->mmap_lock);
	return (int)ret;
}

} // extern "C"

namespace {

int suid_dumpable_min = SUID_DUMP_DISABLE;

// TODO: check the core pattern against the setting once core dumps exist.
struct ctl_table fs_exec_sysctls[] = {
	{
		.procname = "suid_dumpable",
		.data = &suid_dumpable,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &suid_dumpable_min,
		.extra2 = &suid_dumpable_max,
	},
	{},
};

int __init init_fs_exec_sysctls(void)
{
	register_sysctl_init("fs", fs_exec_sysctls);
	return 0;
}
fs_initcall(init_fs_exec_sysctls);

} // namespace
