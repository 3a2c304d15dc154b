/*
 * msync: writing a shared file mapping's range back to its file.
 */
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/fs.h>
#include <telvo/sched.h>
#include <telvo/errno.h>

extern "C" long sys_msync(unsigned long start, size_t len, int flags);

namespace {
// TODO: vfs_fsync_range with the open-file calls; the inode's operations stand in.
int msync_fsync_range(struct file *file, loff_t start, loff_t end)
{
	const struct file_operations *fops = file_inode(file)->i_fop;
	if (!fops || !fops->fsync)
		return -EINVAL;
	return fops->fsync(file, start, end, 1);
}
} // namespace

extern "C" long sys_msync(unsigned long start, size_t len, int flags) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long end;
	int unmapped_error = 0;
	int error = -EINVAL;

	if (flags & ~(MS_ASYNC | MS_INVALIDATE | MS_SYNC))
		return error;
	if (start & ~PAGE_MASK)
		return error;
	if ((flags & MS_ASYNC) && (flags & MS_SYNC))
		return error;
	error = -ENOMEM;
	len = (len + ~PAGE_MASK) & PAGE_MASK;
	end = start + len;
	if (end < start)
		return error;
	error = 0;
	if (end == start)
		return error;

	down_read(&mm->mmap_lock);
	vma = find_vma(mm, start);
	for (;;) {
		struct file *file;
		loff_t fstart, fend;

		error = -ENOMEM;
		if (!vma)
			goto out_unlock;
		// A hole: the rest is synced, then the hole is reported.
		if (start < vma->vm_start) {
			if (flags == MS_ASYNC)
				goto out_unlock;
			start = vma->vm_start;
			if (start >= end)
				goto out_unlock;
			unmapped_error = -ENOMEM;
		}
		if ((flags & MS_INVALIDATE) && (vma->vm_flags & VM_LOCKED)) {
			error = -EBUSY;
			goto out_unlock;
		}
		file = vma->vm_file;
		fstart = (loff_t)(start - vma->vm_start) + ((loff_t)vma->vm_pgoff << PAGE_SHIFT);
		fend = fstart + (loff_t)(min(end, vma->vm_end) - start) - 1;
		start = vma->vm_end;
		if ((flags & MS_SYNC) && file && (vma->vm_flags & VM_SHARED)) {
			get_file(file);
			up_read(&mm->mmap_lock);
			error = msync_fsync_range(file, fstart, fend);
			fput(file);
			if (error || start >= end)
				goto out;
			down_read(&mm->mmap_lock);
			vma = find_vma(mm, start);
		} else {
			if (start >= end) {
				error = 0;
				goto out_unlock;
			}
			vma = find_vma(mm, vma->vm_end);
		}
	}
out_unlock:
	up_read(&mm->mmap_lock);
out:
	return error ? error : unmapped_error;
}
