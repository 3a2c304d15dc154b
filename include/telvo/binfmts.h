#pragma once
// Executing programs: the per-execution record and the executable formats.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/list.h>
#include <telvo/sched/signal.h>

#ifndef __user
#define __user
#endif

struct vm_area_struct;
struct mm_struct;
struct file;
struct cred;
struct module;
struct coredump_params;
struct filename;
struct elf32_hdr;
struct pt_regs;

// Bytes of a file's head a format sees.
#define BINPRM_BUF_SIZE 256
// The longest argument or environment string, its zero byte counted.
#define MAX_ARG_STRLEN (32 * 4096)
// The most entries an argument or environment array may hold.
#define MAX_ARG_STRINGS 0x7FFFFFFF
// Format passes one execution may take (scripts naming interpreters).
#define MAX_BINFMT_DEPTH 6

// Why a privilege change is unsafe.
#define LSM_UNSAFE_SHARE 1
#define LSM_UNSAFE_PTRACE 2
#define LSM_UNSAFE_NO_NEW_PRIVS 4

// interp_flags bits.
#define BINPRM_FLAGS_ENFORCE_NONDUMP 1
#define BINPRM_FLAGS_PATH_INACCESSIBLE 4
#define BINPRM_FLAGS_PRESERVE_ARGV0 8

// execveat flags.
#define AT_EXEC_SYMLINK_NOFOLLOW 0x100
#define AT_EXEC_EMPTY_PATH 0x1000

// executable_stack requests of setup_arg_pages.
#define EXSTACK_DEFAULT 0
#define EXSTACK_DISABLE_X 1
#define EXSTACK_ENABLE_X 2

// The state of one execution, from alloc_bprm to free_bprm.
struct telvo_binprm {
	struct vm_area_struct *vma;
	unsigned long vma_pages;
	struct mm_struct *mm;
	unsigned long p;
	unsigned long argmin;
	unsigned int have_execfd : 1, execfd_creds : 1, secureexec : 1, point_of_no_return : 1,
		comm_from_dentry : 1;
	struct file *executable;
	struct file *interpreter;
	struct file *file;
	struct cred *cred;
	int unsafe;
	unsigned int per_clear;
	int argc, envc;
	const char *filename;
	const char *interp;
	const char *fdpath;
	unsigned int interp_flags;
	int execfd;
	unsigned long loader, exec;
	struct rlimit rlim_stack;
	char buf[BINPRM_BUF_SIZE];
};

// One executable format.
struct telvo_binfmt {
	struct list_head lh;
	struct module *module;
	int (*load_binary)(struct telvo_binprm *bprm);
	int (*load_shlib)(struct file *file);
	int (*core_dump)(struct coredump_params *cprm);
	unsigned long min_coredump;
};

extern "C" {
extern int suid_dumpable;

// Runs a program from kernel space in place of the current thread: 0 or a
// negative error number.
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);
long sys_execve(const char __user *filename, const char __user *const __user *argv,
		const char __user *const __user *envp);
long sys_execveat(int fd, const char __user *filename, const char __user *const __user *argv,
		  const char __user *const __user *envp, int flags);

void __register_binfmt(struct telvo_binfmt *fmt, int insert);
void exit_elf_binfmt(void);
void exit_script_binfmt(void);
void unregister_binfmt(struct telvo_binfmt *fmt);

struct file *open_exec(const char *name);
[[nodiscard]] int copy_string_kernel(const char *arg, struct telvo_binprm *bprm);
[[nodiscard]] int remove_arg_zero(struct telvo_binprm *bprm);
[[nodiscard]] int bprm_change_interp(const char *interp, struct telvo_binprm *bprm);
void set_binfmt(struct telvo_binfmt *new_fmt);
[[nodiscard]] int bprm_stack_limits(struct telvo_binprm *bprm);

// The commit sequence formats run.
[[nodiscard]] int begin_new_exec(struct telvo_binprm *bprm);
void setup_new_exec(struct telvo_binprm *bprm);
[[nodiscard]] int setup_arg_pages(struct telvo_binprm *bprm, unsigned long stack_top, int executable_stack);
void finalize_exec(struct telvo_binprm *bprm);
void would_dump(struct telvo_binprm *bprm, struct file *file);

// The executable file's write denial while it runs.
[[nodiscard]] int deny_write_access(struct file *file);
void allow_write_access(struct file *file);

// The architecture's pages of every program: vectors, signal return, vDSO.
int arch_setup_additional_pages(struct telvo_binprm *bprm, int uses_interp);
// The architecture's first user registers.
void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp);
}

static inline void register_binfmt(struct telvo_binfmt *fmt) { __register_binfmt(fmt, 0); }
static inline void insert_binfmt(struct telvo_binfmt *fmt) { __register_binfmt(fmt, 1); }
