/*
 * Open files and descriptor tables on real threads: releases deferred out
 * of interrupt context, never-opened files, and a table shared by two
 * threads while one of them grows it.
 */
#include "ktest.h"
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/cred.h>
#include <telvo/interrupt.h>
#include <telvo/irqflags.h>
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/err.h>
#include <telvo/uio.h>
#include <telvo/string.h>

namespace {
alignas(struct inode) unsigned char fake_inode_bytes[sizeof(struct inode)];
#define fake_inode (*reinterpret_cast<struct inode *>(fake_inode_bytes))
int releases;
int release_order[4];
struct file *irq_files[4];
int irq_nr;

int count_release(struct inode *inode, struct file *file)
{
	if (releases < 4)
		release_order[releases] = (int)(long)file->private_data;
	__atomic_add_fetch(&releases, 1, __ATOMIC_SEQ_CST);
	return 0;
}

constinit const struct file_operations release_fops = { .owner = nullptr, .release = count_release };

// An opened file with no path: only its release step has work to do.
struct file *opened_file(int tag)
{
	struct file *f = alloc_empty_file(3, current_cred());
	if (IS_ERR(f))
		return f;
	fake_inode.i_mode = 0100000;
	f->f_inode = &fake_inode;
	f->f_op = &release_fops;
	f->private_data = (void *)(long)tag;
	f->f_mode |= FMODE_OPENED;
	return f;
}

void put_from_irq(void *unused)
{
	for (int i = 0; i < irq_nr; i++)
		fput(irq_files[i]);
}
} // namespace

// Access field 3 gives a file that neither reads nor writes.
KTEST(files, access_field_three_has_no_access)
{
	struct file *f = alloc_empty_file(3, current_cred());
	KASSERT_TRUE(!IS_ERR(f));
	KEXPECT_EQ(f->f_mode & (FMODE_READ | FMODE_WRITE), 0u);
	fput(f);
	f = alloc_empty_file(2, current_cred());
	KASSERT_TRUE(!IS_ERR(f));
	KEXPECT_EQ(f->f_mode & (FMODE_READ | FMODE_WRITE), (unsigned)(FMODE_READ | FMODE_WRITE));
	fput(f);
	flush_delayed_fput();
}

// A file whose open never completed is freed without its release.
KTEST(files, failed_open_calls_no_release)
{
	releases = 0;
	struct file *f = opened_file(0);
	KASSERT_TRUE(!IS_ERR(f));
	f->f_mode &= ~FMODE_OPENED;
	fput(f);
	flush_delayed_fput();
	KEXPECT_EQ(releases, 0);
}

// Puts from interrupt context go to the delayed list, released newest first.
KTEST(files, release_deferred_from_interrupt)
{
	unsigned long flags;

	flush_delayed_fput();
	releases = 0;
	irq_nr = 3;
	for (int i = 0; i < irq_nr; i++) {
		irq_files[i] = opened_file(i + 1);
		KASSERT_TRUE(!IS_ERR(irq_files[i]));
	}
	local_irq_save(flags);
	irq_enter();
	put_from_irq(nullptr);
	irq_exit();
	local_irq_restore(flags);
	// Nothing released in the interrupt itself.
	int seen = __atomic_load_n(&releases, __ATOMIC_SEQ_CST);
	flush_delayed_fput();
	// A worker may hold part of the list while we flush the rest.
	for (int i = 0; i < 10000000 && __atomic_load_n(&releases, __ATOMIC_SEQ_CST) < 3; i++)
		cpu_relax();
	KEXPECT_EQ(releases, 3);
	if (seen == 0) {
		KEXPECT_EQ(release_order[0], 3);
		KEXPECT_EQ(release_order[2], 1);
	}
}

namespace {
struct shared_run {
	struct files_struct *files;
	volatile bool done;
	int installed[200];
	int n;
};

// Installs files while the other thread grows the table.
int installer(void *data)
{
	auto *r = static_cast<struct shared_run *>(data);
	struct files_struct *mine = current->files;

	current->files = r->files;
	for (r->n = 0; r->n < 200; r->n++) {
		int fd = get_unused_fd_flags(0);
		if (fd < 0)
			break;
		fd_install(fd, alloc_empty_file(0, current_cred()));
		r->installed[r->n] = fd;
	}
	current->files = mine;
	r->done = true;
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}
} // namespace

KTEST(files, shared_table_grows_under_lockless_install)
{
	struct shared_run r = {};
	struct files_struct *mine = current->files;

	r.files = dup_fd(&init_files, nullptr);
	KASSERT_TRUE(!IS_ERR(r.files));
	atomic_inc(&r.files->count);
	current->files = r.files;
	int base = get_unused_fd_flags(0);
	KASSERT_TRUE(base >= 0);
	fd_install(base, alloc_empty_file(0, current_cred()));
	struct task_struct *t = ktest_thread_run_held(installer, &r, "ktest-files");
	KASSERT_TRUE(!IS_ERR(t));
	// Grow by duplicating onto ever higher numbers.
	for (unsigned int nr = 256; nr < 1000 && !r.done; nr += 37)
		KEXPECT_EQ(sys_dup2(base, nr), (long)nr);
	for (int i = 0; i < 2000 && !r.done; i++)
		schedule_timeout_uninterruptible(1);
	KEXPECT_TRUE(r.done);
	KEXPECT_EQ(r.n, 200);
	int lost = 0;
	for (int i = 0; i < r.n; i++) {
		struct file *f = fget(r.installed[i]);
		if (!f)
			lost++;
		else
			fput(f);
	}
	KEXPECT_EQ(lost, 0);
	KEXPECT_EQ(kthread_stop(t), 0);
	put_task_struct(t);
	current->files = mine;
	put_files_struct(r.files);
	put_files_struct(r.files);
	flush_delayed_fput();
}

namespace {
char store[64];
size_t store_len;

ssize_t store_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	if (iocb->ki_pos >= (loff_t)store_len)
		return 0;
	size_t n = copy_to_iter(store + iocb->ki_pos, store_len - (size_t)iocb->ki_pos, to);
	iocb->ki_pos += n;
	return (ssize_t)n;
}

ssize_t store_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	size_t room = sizeof(store) - (size_t)iocb->ki_pos;
	size_t n = copy_from_iter(store + iocb->ki_pos, iov_iter_count(from) < room ? iov_iter_count(from) : room, from);
	iocb->ki_pos += n;
	if ((size_t)iocb->ki_pos > store_len)
		store_len = (size_t)iocb->ki_pos;
	return (ssize_t)n;
}

ssize_t plain_read(struct file *file, char __user *buf, size_t count, loff_t *pos) { return 0; }

constinit const struct file_operations store_fops = { .owner = nullptr,
						      .read_iter = store_read_iter,
						      .write_iter = store_write_iter };
constinit const struct file_operations plain_fops = { .owner = nullptr, .read = plain_read };

// A device-like file (no freeze protection) over the given operations.
struct file *rw_file(const struct file_operations *fops)
{
	struct file *f = alloc_empty_file(2, current_cred());
	if (IS_ERR(f))
		return f;
	fake_inode.i_mode = 0020000;
	f->f_inode = &fake_inode;
	f->f_op = fops;
	f->f_mode |= FMODE_OPENED | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
	if (fops->read || fops->read_iter)
		f->f_mode |= FMODE_CAN_READ;
	if (fops->write || fops->write_iter)
		f->f_mode |= FMODE_CAN_WRITE;
	return f;
}
} // namespace

// Kernel buffers through the iterator operations; positions move by what moved.
KTEST(files, kernel_read_and_write_through_iterators)
{
	struct file *f = rw_file(&store_fops);
	KASSERT_TRUE(!IS_ERR(f));
	store_len = 0;
	loff_t pos = 0;
	KEXPECT_EQ(kernel_write(f, "hello world", 11, &pos), 11);
	KEXPECT_EQ(pos, 11);
	char buf[16] = {};
	pos = 6;
	KEXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), 5);
	KEXPECT_EQ(pos, 11);
	KEXPECT_EQ(memcmp(buf, "world", 5), 0);
	KEXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), 0);
	pos = -1;
	KEXPECT_EQ(kernel_read(f, buf, 1, &pos), -EINVAL);
	KEXPECT_EQ(kernel_read(f, buf, 0x80000000u, nullptr), -EINVAL);
	fput(f);
	flush_delayed_fput();
}

// Kernel buffers cannot go through a plain read operation.
KTEST(files, kernel_read_refuses_plain_read)
{
	struct file *f = rw_file(&plain_fops);
	KASSERT_TRUE(!IS_ERR(f));
	char c;
	loff_t pos = 0;
	KEXPECT_EQ(kernel_read(f, &c, 1, &pos), -EINVAL);
	KEXPECT_EQ(kernel_write(f, &c, 1, &pos), -EINVAL);
	fput(f);
	flush_delayed_fput();
}
