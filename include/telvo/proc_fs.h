#pragma once
// Files under /proc: the entry tree other subsystems register into.
#include <telvo/types.h>
#include <telvo/uidgid.h>

#ifndef __user
#define __user
#endif

struct seq_file;
struct seq_operations;
struct proc_dir_entry;
struct inode;
struct file;
struct kiocb;
struct iov_iter;
struct poll_table_struct;
struct vm_area_struct;
struct fs_context;

// The entry never goes away: its files skip the use counting.
#define PROC_ENTRY_PERMANENT 1U

// The operations of a regular file under /proc.
struct proc_ops {
	unsigned int proc_flags;
	int (*proc_open)(struct inode *inode, struct file *file);
	ssize_t (*proc_read)(struct file *file, char __user *buf, size_t count, loff_t *pos);
	ssize_t (*proc_read_iter)(struct kiocb *iocb, struct iov_iter *to);
	ssize_t (*proc_write)(struct file *file, const char __user *buf, size_t count, loff_t *pos);
	loff_t (*proc_lseek)(struct file *file, loff_t offset, int whence);
	int (*proc_release)(struct inode *inode, struct file *file);
	unsigned int (*proc_poll)(struct file *file, struct poll_table_struct *pt);
	long (*proc_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	int (*proc_mmap)(struct file *file, struct vm_area_struct *vma);
	unsigned long (*proc_get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
						unsigned long pgoff, unsigned long flags);
};

// A simple write callback: the file, a NUL-terminated kernel copy and its length.
typedef int (*proc_write_t)(struct file *file, char *buf, size_t len);

extern "C" {
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct proc_ops *proc_ops, void *data);
struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
				   const struct proc_ops *proc_ops);
struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data);
// A file whose whole text one show call writes.
struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data);
struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data);
struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *_proc_mkdir(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data,
				   bool force_lookup);
struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest);
struct proc_dir_entry *proc_create_mount_point(const char *name);

void proc_set_size(struct proc_dir_entry *de, loff_t size);
void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid);
void *proc_get_parent_data(const struct inode *inode);
void *pde_data(const struct inode *inode);

void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
int remove_proc_subtree(const char *name, struct proc_dir_entry *parent);
void proc_remove(struct proc_dir_entry *de);

[[nodiscard]] int proc_alloc_inum(unsigned int *inum);
void proc_free_inum(unsigned int inum);

ssize_t proc_simple_write(struct file *file, const char __user *ubuf, size_t size, loff_t *pos);

// A reaped task's pid: its process and thread directories leave the caches.
struct pid;
void proc_flush_pid(struct pid *pid);

// Start-up: the fixed top of the tree, then the filesystem type.
void proc_root_init(void);
}

#define proc_create_seq(name, mode, parent, ops) proc_create_seq_private(name, mode, parent, ops, 0, nullptr)
#define proc_create_single(name, mode, parent, show) proc_create_single_data(name, mode, parent, show, nullptr)
