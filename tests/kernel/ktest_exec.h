#pragma once
/*
 * Running programs from the tests: files written on the root filesystem,
 * hand-made ARM ELF images, and kernel_execve in a user-mode child that
 * the caller waits for.
 */
#include <telvo/binfmts.h>
#include <telvo/elf.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/signal.h>
#include <telvo/task_work.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/smp.h>
#include <telvo/irqflags.h>
#include "ktest_user.h"

namespace {

// The children's parent takes SIGCHLD's default action so zombies wait.
struct sigchld_default {
	void *saved;
	sigchld_default()
	{
		saved = current->sighand->action[SIGCHLD - 1].sa.sa_handler;
		current->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_DFL;
	}
	~sigchld_default() { current->sighand->action[SIGCHLD - 1].sa.sa_handler = saved; }
};

inline void close_now(struct file *file)
{
	if (current->flags & TASKF_KTHREAD) {
		__fput_sync(file);
	} else {
		fput(file);
		task_work_run();
	}
}

inline bool write_file(const char *path, const void *data, size_t len, umode_t mode = 0755)
{
	struct file *file = filp_open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
	loff_t pos = 0;

	if (IS_ERR(file)) {
		printk("ktest: # cannot open %s: %ld\n", path, PTR_ERR(file));
		return false;
	}
	bool ok = kernel_write(file, data, len, &pos) == (ssize_t)len;
	close_now(file);
	return ok;
}

inline bool write_text(const char *path, const char *text) { return write_file(path, text, strlen(text)); }

/*
 * A hand-made ARM program: one read-execute segment at 0x10000 holding
 * the headers and the code, plus optional extra program headers.
 */
struct elf_image {
	static constexpr u32 base = 0x10000;
	u8 bytes[4096];
	unsigned int size;
	struct elf32_hdr *eh() { return (struct elf32_hdr *)bytes; }
	struct elf32_phdr *ph(int i) { return (struct elf32_phdr *)(bytes + 52) + i; }

	// code words after nphdr program headers; the first is the text.
	void init(const u32 *code, unsigned int ncode, int nphdr)
	{
		memset(bytes, 0, sizeof(bytes));
		struct elf32_hdr *h = eh();
		memcpy(h->e_ident, "\177ELF\1\1\1", 7);
		h->e_type = ET_EXEC;
		h->e_machine = 40;
		h->e_version = 1;
		h->e_phoff = 52;
		h->e_flags = 0x05000000;
		h->e_ehsize = 52;
		h->e_phentsize = 32;
		h->e_phnum = (u16)nphdr;
		unsigned int code_off = 52 + 32 * (unsigned int)nphdr;
		h->e_entry = base + code_off;
		memcpy(bytes + code_off, code, ncode * 4);
		size = code_off + ncode * 4;
		*ph(0) = { 1, 0, base, base, size, size, 5, 0x1000 };
		// PT_GNU_STACK without execute.
		if (nphdr > 1)
			*ph(1) = { 0x6474E551, 0, 0, 0, 0, 0, 6, 16 };
	}
};

// mov r7, #248 (exit_group); svc #0
constexpr u32 EXIT_GROUP[] = { 0xe3a070f8, 0xef000000 };

inline bool write_program(const char *path, const u32 *body, unsigned int nbody, int nphdr = 2,
		   void (*edit)(elf_image &) = nullptr)
{
	u32 code[16];

	memcpy(code, body, nbody * 4);
	memcpy(code + nbody, EXIT_GROUP, sizeof(EXIT_GROUP));
	auto *img = (elf_image *)kmalloc(sizeof(elf_image), GFP_KERNEL);
	if (!img)
		return false;
	img->init(code, nbody + 2, nphdr);
	if (edit)
		edit(*img);
	bool ok = write_file(path, img->bytes, img->size);
	kfree(img);
	return ok;
}

struct exec_run {
	const char *path;
	const char *const *argv;
	const char *const *envp;
	int ret;
	// The failed execution left a fatal signal to deliver.
	bool fatal_pending;
	// Personality bits the child sets before it executes.
	unsigned int personality;
};

inline int exec_child(void *arg)
{
	auto *run = (struct exec_run *)arg;

	current->personality |= run->personality;
	int ret = kernel_execve(run->path, run->argv, run->envp);

	run->ret = ret;
	run->fatal_pending = fatal_signal_pending(current) || sigismember(&current->pending.signal, SIGSEGV);
	// A task whose old program is gone dies of the signal on its way to
	// user mode; this child has no user context to go to, so it takes
	// the signal here.
	if (ret && run->fatal_pending) {
		struct ksignal ksig;

		(void)get_signal(&ksig);
		do_exit(0x7e00);
	}
	if (ret)
		do_exit(0x7f00);
	return 0;
}

/*
 * A CPU leaving a user task for a kernel thread keeps the task's tables;
 * tests that map user pages by hand use the kernel's own table. Every CPU
 * that runs a kernel thread goes back to it once a child is gone.
 */
inline void kernel_tables_again(void *) { use_kernel_tables(); }

/*
 * Runs path in a user-mode child and waits for it: the wait status, with
 * run->ret the error of kernel_execve (0 when it got through).
 */
inline int run_exec(struct exec_run *run)
{
	sigchld_default guard;
	int status = 0;

	run->ret = 0;
	run->fatal_pending = false;
	int pid = user_mode_thread(exec_child, run, SIGCHLD);
	if (pid < 0)
		return -1;
	if (kernel_wait(pid, &status) != pid)
		return -1;
	on_each_cpu_cond_mask(nullptr, kernel_tables_again, nullptr, true, cpu_online_mask);
	return status;
}

inline int exec_status(const char *path, const char *const *argv, const char *const *envp, int *ret)
{
	struct exec_run run = { path, argv, envp, 0, false, 0 };
	int status = run_exec(&run);

	*ret = run.ret;
	return status;
}

} // namespace
