#pragma once
/*
 * Descriptor tables: small integers of a process mapped to its open files.
 * Threads share one table; a fork without sharing copies it.
 */
#include <telvo/fs.h>
#include <telvo/spinlock.h>
#include <telvo/wait.h>
#include <telvo/rcupdate.h>

#define NR_OPEN_DEFAULT 32

struct fdtable {
	unsigned int max_fds;
	struct file __rcu **fd;
	unsigned long *close_on_exec;
	unsigned long *open_fds;
	unsigned long *full_fds_bits;
	struct rcu_head rcu;
};

struct files_struct {
	atomic_t count;
	bool resize_in_progress;
	wait_queue_head_t resize_wait;
	struct fdtable __rcu *fdt;
	struct fdtable fdtab;
	spinlock_t file_lock;
	unsigned int next_fd;
	unsigned long close_on_exec_init[1];
	unsigned long open_fds_init[1];
	unsigned long full_fds_bits_init[1];
	struct file __rcu *fd_array[NR_OPEN_DEFAULT];
};

// The range a copy of a table may leave out (close_range with unsharing).
struct fd_range {
	unsigned int from, to;
};

#define FDPUT_FPUT 1
#define FDPUT_POS_UNLOCK 2

// The result of the light lookups.
struct fd {
	struct file *file;
	unsigned int flags;
};

struct task_struct;

extern "C" {
extern struct files_struct init_files;
extern unsigned int sysctl_nr_open, sysctl_nr_open_min, sysctl_nr_open_max;
extern struct kmem_cache *files_cachep;

[[nodiscard]] int get_unused_fd_flags(unsigned int flags);
[[nodiscard]] int __get_unused_fd_flags(unsigned int flags, unsigned long nofile);
[[nodiscard]] int alloc_fd(unsigned int start, unsigned int end, unsigned int flags);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, struct file *file);
int replace_fd(unsigned int fd, struct file *file, unsigned int flags);
int f_dupfd(unsigned int from, struct file *file, unsigned int flags);
int receive_fd(struct file *file, unsigned int o_flags);
int __receive_fd(struct file *file, int __user *ufd, unsigned int o_flags);
int receive_fd_replace(int new_fd, struct file *file, unsigned int o_flags);

int close_fd(unsigned int fd);
struct file *close_fd_get_file(unsigned int fd);
struct file *__close_fd_get_file(unsigned int fd);
struct file *pick_file(struct files_struct *files, unsigned int fd);
int __close_range(unsigned int fd, unsigned int max_fd, unsigned int flags);
void do_close_on_exec(struct files_struct *files);
// Gives the current task its own table if it shares one: 0 or an error.
[[nodiscard]] int unshare_files(void);
void set_close_on_exec(unsigned int fd, int flag);
bool get_close_on_exec(unsigned int fd);
int do_dup2(struct files_struct *files, struct file *file, unsigned int fd, unsigned int flags);
int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
long sys_dup(unsigned int fildes);
long sys_dup2(unsigned int oldfd, unsigned int newfd);
long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
long sys_close_range(unsigned int fd, unsigned int max_fd, unsigned int flags);

struct file *fget(unsigned int fd);
struct file *fget_raw(unsigned int fd);
struct file *fget_task(struct task_struct *task, unsigned int fd);
unsigned long __fdget(unsigned int fd);
unsigned long __fdget_raw(unsigned int fd);
unsigned long __fdget_pos(unsigned int fd);
void __f_unlock_pos(struct file *f);
struct file *task_lookup_fd_rcu(struct task_struct *task, unsigned int fd);
struct file *task_lookup_next_fd_rcu(struct task_struct *task, unsigned int *ret_fd);
int iterate_fd(struct files_struct *files, unsigned int n, int (*f)(const void *, struct file *, unsigned), const void *p);

[[nodiscard]] struct files_struct *dup_fd(struct files_struct *oldf, struct fd_range *punch_hole);
void put_files_struct(struct files_struct *files);
void exit_files(struct task_struct *tsk);
int expand_files(struct files_struct *files, unsigned int nr);
}

static inline struct fd __to_fd(unsigned long v) { return { (struct file *)(v & ~3UL), (unsigned int)(v & 3) }; }
static inline struct fd fdget(unsigned int fd) { return __to_fd(__fdget(fd)); }
static inline struct fd fdget_raw(unsigned int fd) { return __to_fd(__fdget_raw(fd)); }
static inline struct fd fdget_pos(unsigned int fd) { return __to_fd(__fdget_pos(fd)); }
static inline void fdput(struct fd f)
{
	if (f.flags & FDPUT_FPUT)
		fput(f.file);
}
static inline void fdput_pos(struct fd f)
{
	if (f.flags & FDPUT_POS_UNLOCK)
		__f_unlock_pos(f.file);
	fdput(f);
}
