#pragma once
// The /proc filesystem's own records.
#include <telvo/file.h>
#include <telvo/proc_fs.h>
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/rbtree.h>
#include <telvo/refcount.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/spinlock.h>
#include <telvo/rwlock.h>
#include <telvo/completion.h>
#include <telvo/pid.h>
#include "names.h"

struct ctl_table_header;
struct ctl_table;
struct pid;
struct pid_namespace;
struct task_struct;
struct proc_ns_operations;

struct proc_dir_entry {
	// Callers inside the operations; the bias makes it negative at removal.
	atomic_t in_use;
	refcount_t refcnt;
	struct list_head pde_openers;
	spinlock_t pde_unload_lock;
	struct completion *pde_unload_completion;
	const struct inode_operations *proc_iops;
	union {
		const struct proc_ops *proc_ops;
		const struct file_operations *proc_dir_ops;
	};
	const struct dentry_operations *proc_dops;
	union {
		const struct seq_operations *seq_ops;
		int (*single_show)(struct seq_file *, void *);
	};
	proc_write_t write;
	void *data;
	unsigned int state_size;
	unsigned int low_ino;
	int nlink;
	kuid_t uid;
	kgid_t gid;
	s64 size;
	struct proc_dir_entry *parent;
	struct rb_root subdir;
	struct rb_node subdir_node;
	char *name;
	umode_t mode;
	u8 flags;
	u8 namelen;
	char inline_name[];
};

// 128-byte objects; where the sleeping unload lock makes the fixed part too
// big for useful short names (lock debugging), the object grows instead.
#define SIZEOF_PDE_FIXED sizeof(struct proc_dir_entry)
#define SIZEOF_PDE (SIZEOF_PDE_FIXED + 32 <= 128 ? 128U : (unsigned int)((SIZEOF_PDE_FIXED + 32 + 31) & ~31U))
#define SIZEOF_PDE_INLINE_NAME (SIZEOF_PDE - SIZEOF_PDE_FIXED)

enum {
	PROC_ENTRY_proc_read_iter = 2,
	PROC_ENTRY_proc_compat_ioctl = 4,
	PROC_ENTRY_proc_lseek = 8,
};

#define BIAS (-1 - 0x7fffffff)

struct pde_opener {
	struct list_head lh;
	struct file *file;
	bool closing;
	struct completion *c;
};

union proc_op {
	int (*proc_get_link)(struct dentry *, struct path *);
	int (*proc_show)(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
	const char *lsm;
};

struct proc_inode {
	struct pid *pid;
	unsigned int fd;
	union proc_op op;
	struct proc_dir_entry *pde;
	struct ctl_table_header *sysctl;
	struct ctl_table *sysctl_entry;
	struct hlist_node sibling_inodes;
	const struct proc_ns_operations *ns_ops;
	struct inode vfs_inode;
};

static inline struct proc_inode *PROC_I(const struct inode *inode)
{
	return container_of(inode, struct proc_inode, vfs_inode);
}

static inline struct proc_dir_entry *PDE(const struct inode *inode) { return PROC_I(inode)->pde; }

static inline struct pid *proc_pid(const struct inode *inode) { return PROC_I(inode)->pid; }

// The task of a per-process inode, referenced; none once it is gone.
static inline struct task_struct *get_proc_task(const struct inode *inode)
{
	return get_pid_task(proc_pid(inode), PIDTYPE_PID);
}

static inline bool pde_is_permanent(const struct proc_dir_entry *pde)
{
	return pde->flags & PROC_ENTRY_PERMANENT;
}

static inline struct proc_dir_entry *pde_get(struct proc_dir_entry *pde)
{
	refcount_inc(&pde->refcnt);
	return pde;
}

// One mount's view: its namespace and the options of the process directories.
struct proc_fs_info {
	struct pid_namespace *pid_ns;
	struct dentry *proc_self;
	struct dentry *proc_thread_self;
	kgid_t pid_gid;
	enum proc_hidepid hide_pid;
	enum proc_pidonly pidonly;
};

static inline struct proc_fs_info *proc_sb_info(struct super_block *sb)
{
	return (struct proc_fs_info *)sb->s_fs_info;
}

#define PROC_ROOT_INO 1

extern "C" {
extern struct proc_dir_entry proc_root;
extern const struct inode_operations proc_link_inode_operations;
extern const struct inode_operations proc_root_inode_operations;
extern const struct file_operations proc_root_operations;
extern const struct super_operations proc_sops;
extern const struct dentry_operations proc_misc_dentry_ops;
extern const struct dentry_operations proc_net_dentry_ops;
extern const struct file_operations proc_tid_children_operations;
extern const struct file_operations proc_pid_cmdline_ops;
extern const struct file_operations proc_environ_operations;
extern const struct file_operations proc_auxv_operations;
extern const struct file_operations proc_mem_operations;
extern const struct file_operations proc_single_file_operations;

unsigned int name_to_int(const struct qstr *qstr);
struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
bool proc_emit_dots(struct file *file, struct dir_context *ctx);
struct dentry *proc_lookup_de(struct inode *dir, struct dentry *dentry, struct proc_dir_entry *de);
int proc_readdir(struct file *file, struct dir_context *ctx);
int proc_readdir_de(struct file *file, struct dir_context *ctx, struct proc_dir_entry *de);
int proc_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		 unsigned int query_flags);
int proc_notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr);
void pde_put(struct proc_dir_entry *pde);
void pde_free(struct proc_dir_entry *pde);
struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp);

struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de);
void proc_entry_rundown(struct proc_dir_entry *de);
void proc_init_kmemcache(void);
void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock);

int proc_show_options(struct seq_file *seq, struct dentry *root);
struct dentry *proc_pid_lookup(struct dentry *dentry, unsigned int flags);
int proc_pid_readdir(struct file *file, struct dir_context *ctx);
void set_proc_pid_nlink(void);
// Room for a link text, freed with the delayed call.
char *proc_alloc_link_text(struct dentry *dentry, size_t size, struct delayed_call *done);
int proc_setup_link(struct super_block *s, const char *name, unsigned int ino,
		    const struct inode_operations *iops, struct dentry **out);
int proc_setup_self(struct super_block *sb);
int proc_setup_thread_self(struct super_block *sb);
void proc_self_init(void);
void proc_pid_evict_inode(struct proc_inode *ei);
struct mm_struct;
void task_mem(struct seq_file *m, struct mm_struct *mm);
unsigned long task_vsize(struct mm_struct *mm);
unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text, unsigned long *data,
			 unsigned long *resident);
void proc_thread_self_init(void);

// Per-process entries shared by the process-directory files.
typedef struct dentry *instantiate_t(struct dentry *, struct task_struct *, const void *);
extern const struct dentry_operations pid_dentry_operations;
extern const struct inode_operations proc_pid_link_inode_operations;
extern const struct inode_operations proc_fd_inode_operations;
extern const struct file_operations proc_fd_operations;
extern const struct inode_operations proc_fdinfo_inode_operations;
extern const struct file_operations proc_fdinfo_operations;
extern const struct inode_operations proc_map_files_inode_operations;
extern const struct file_operations proc_map_files_operations;
extern const struct inode_operations proc_ns_dir_inode_operations;
extern const struct file_operations proc_ns_dir_operations;
bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, unsigned int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr);
struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task, umode_t mode);
void task_dump_owner(struct task_struct *task, umode_t mode, kuid_t *ruid, kgid_t *rgid);
void pid_update_inode(struct task_struct *task, struct inode *inode);
int pid_delete_dentry(const struct dentry *dentry);
int pid_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		unsigned int query_flags);
int proc_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
bool proc_fd_access_allowed(struct inode *inode);
int proc_pid_readlink(struct dentry *dentry, char __user *buffer, int buflen);
const char *proc_pid_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
int proc_fd_link(struct dentry *dentry, struct path *path);
int mem_release(struct inode *inode, struct file *file);
int proc_fd_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode);
}
