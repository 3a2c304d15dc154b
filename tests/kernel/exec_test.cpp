/*
 * Program execution end to end: kernel_execve in user-mode children of the
 * suite thread, through a test-only format ("KTST" files) that records what
 * the execution built, through hand-made ARM ELF images and through "#!"
 * scripts. Files live on the root filesystem under names starting "/xt-".
 */
#include "ktest.h"
#include <telvo/binfmts.h>
#include <telvo/elf.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/sched.h>
#include <telvo/sched/mm.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/signal.h>
#include <telvo/task_work.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/slab.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/uaccess.h>
#include "../../fs/exec_internal.h"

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

void close_now(struct file *file)
{
	if (current->flags & TASKF_KTHREAD) {
		__fput_sync(file);
	} else {
		fput(file);
		task_work_run();
	}
}

bool write_file(const char *path, const void *data, size_t len, umode_t mode = 0755)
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

bool write_text(const char *path, const char *text) { return write_file(path, text, strlen(text)); }

/*
 * What the test format saw of the execution it ran: the argument area
 * from arg_start to the top, and the task's new name.
 */
struct ktst_record {
	int runs;
	int passes;
	unsigned long p, exec, top;
	int argc, envc;
	char comm[TASK_COMM_LEN];
	char area[512];
	unsigned int area_len;
};

struct ktst_record ktst;

// "KTST" then a command: I<name> names an interpreter, F fails after the
// point of no return, R<code> records and exits with code.
int load_ktst(struct telvo_binprm *bprm)
{
	if (memcmp(bprm->buf, "KTST", 4) != 0)
		return -ENOEXEC;
	ktst.passes++;
	switch (bprm->buf[4]) {
	case 'I': {
		struct file *f = open_exec(bprm->buf + 5);

		if (IS_ERR(f))
			return (int)PTR_ERR(f);
		bprm->interpreter = f;
		return 0;
	}
	case 'F': {
		int ret = begin_new_exec(bprm);

		return ret ? ret : -EINVAL;
	}
	case 'R': {
		int ret = begin_new_exec(bprm);

		if (ret)
			return ret;
		setup_new_exec(bprm);
		ret = setup_arg_pages(bprm, STACK_TOP_MAX, EXSTACK_DISABLE_X);
		if (ret)
			return ret;
		ktst.p = bprm->p;
		ktst.exec = bprm->exec;
		ktst.argc = bprm->argc;
		ktst.envc = bprm->envc;
		ktst.top = STACK_TOP_MAX;
		ktst.area_len = (unsigned int)min(STACK_TOP_MAX - bprm->p, (unsigned long)sizeof(ktst.area));
		if (copy_from_user(ktst.area, (const void __user *)bprm->p, ktst.area_len))
			ktst.area_len = 0;
		__get_task_comm(ktst.comm, sizeof(ktst.comm), current);
		ktst.runs++;
		finalize_exec(bprm);
		do_group_exit((bprm->buf[5] & 0xff) << 8);
	}
	default:
		return -ENOEXEC;
	}
}

struct telvo_binfmt ktst_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_ktst,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

// The test format is tried first while a case runs.
struct with_ktst {
	with_ktst()
	{
		memset(&ktst, 0, sizeof(ktst));
		insert_binfmt(&ktst_format);
	}
	~with_ktst() { unregister_binfmt(&ktst_format); }
};

struct exec_run {
	const char *path;
	const char *const *argv;
	const char *const *envp;
	int ret;
	// The failed execution left a fatal signal to deliver.
	bool fatal_pending;
};

int exec_child(void *arg)
{
	auto *run = (struct exec_run *)arg;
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
 * Runs path in a user-mode child and waits for it: the wait status, with
 * run->ret the error of kernel_execve (0 when it got through).
 */
int run_exec(struct exec_run *run)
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
	return status;
}

int exec_status(const char *path, const char *const *argv, const char *const *envp, int *ret)
{
	struct exec_run run = { path, argv, envp, 0, false };
	int status = run_exec(&run);

	*ret = run.ret;
	return status;
}

const char *const no_env[] = { nullptr };

KTEST(exec, kernel_execve_refuses_empty_argv_and_kernel_threads)
{
	static const char *const empty[] = { nullptr };
	static const char *const one[] = { "x", nullptr };
	int ret;

	KASSERT_TRUE(write_text("/xt-k0", "KTSTR\x05"));
	with_ktst fmt;
	KEXPECT_EQ(exec_status("/xt-k0", empty, no_env, &ret), 0x7f00);
	KEXPECT_EQ(ret, -EINVAL);
	KEXPECT_EQ(ktst.passes, 0);

	if (current->flags & TASKF_KTHREAD)
		KEXPECT_EQ(kernel_execve("/xt-k0", one, no_env), -EINVAL);
}

KTEST(exec, argument_area_holds_strings_name_and_a_top_word)
{
	static const char *const argv[] = { "xt-k1", "bc", nullptr };
	static const char *const envp[] = { "X=1", nullptr };
	int ret;

	KASSERT_TRUE(write_text("/xt-k1", "KTSTR\x07"));
	with_ktst fmt;
	KEXPECT_EQ(exec_status("/xt-k1", argv, envp, &ret), 0x0700);
	KEXPECT_EQ(ret, 0);
	KASSERT_EQ(ktst.runs, 1);
	KEXPECT_EQ(ktst.argc, 2);
	KEXPECT_EQ(ktst.envc, 1);
	// Upwards from p: the arguments, the environment, the file name, 4 zero bytes.
	static const char expect[] = "xt-k1\0bc\0X=1\0/xt-k1\0\0\0\0";
	KEXPECT_EQ((unsigned long)ktst.area_len, sizeof(expect));
	KEXPECT_EQ(memcmp(ktst.area, expect, sizeof(expect)), 0);
	KEXPECT_EQ(ktst.exec, STACK_TOP_MAX - 4 - sizeof("/xt-k1"));
	KEXPECT_EQ(strcmp(ktst.comm, "xt-k1"), 0);
}

KTEST(exec, longest_string_fits_and_one_more_byte_does_not)
{
	int ret;
	char *big = (char *)kmalloc(MAX_ARG_STRLEN + 1, GFP_KERNEL);

	KASSERT_TRUE(big != nullptr);
	KASSERT_TRUE(write_text("/xt-k2", "KTSTR\x01"));
	with_ktst fmt;
	memset(big, 'a', MAX_ARG_STRLEN);
	// 131071 bytes and the zero: exactly the limit.
	big[MAX_ARG_STRLEN - 1] = '\0';
	const char *argv[] = { "xt-k2", big, nullptr };
	KEXPECT_EQ(exec_status("/xt-k2", argv, no_env, &ret), 0x0100);
	KEXPECT_EQ(ret, 0);
	big[MAX_ARG_STRLEN - 1] = 'a';
	big[MAX_ARG_STRLEN] = '\0';
	KEXPECT_EQ(exec_status("/xt-k2", argv, no_env, &ret), 0x7f00);
	KEXPECT_EQ(ret, -E2BIG);
	kfree(big);
}

// Each file names the next; the last one runs.
bool write_chain(const char *prefix, int links)
{
	char path[32], body[40];

	for (int i = 0; i < links; i++) {
		snprintf(path, sizeof(path), "%s%d", prefix, i);
		snprintf(body, sizeof(body), "KTSTI%s%d", prefix, i + 1);
		if (!write_file(path, body, strlen(body) + 1))
			return false;
	}
	snprintf(path, sizeof(path), "%s%d", prefix, links);
	return write_text(path, "KTSTR\x03");
}

KTEST(exec, five_interpreters_run_and_six_loop)
{
	static const char *const argv[] = { "chain", nullptr };
	int ret;

	KASSERT_TRUE(write_chain("/xt-c5-", 5));
	KASSERT_TRUE(write_chain("/xt-c6-", 6));
	with_ktst fmt;
	KEXPECT_EQ(exec_status("/xt-c5-0", argv, no_env, &ret), 0x0300);
	KEXPECT_EQ(ret, 0);
	KEXPECT_EQ(ktst.passes, 6);
	ktst.passes = 0;
	KEXPECT_EQ(exec_status("/xt-c6-0", argv, no_env, &ret), 0x7f00);
	KEXPECT_EQ(ret, -ELOOP);
	KEXPECT_EQ(ktst.passes, 6);
}

KTEST(exec, failure_past_the_point_of_no_return_kills_with_sigsegv)
{
	static const char *const argv[] = { "xt-k3", nullptr };

	KASSERT_TRUE(write_text("/xt-k3", "KTSTF"));
	with_ktst fmt;
	struct exec_run run = { "/xt-k3", argv, no_env, 0, false };
	int status = run_exec(&run);
	KEXPECT_EQ(run.ret, -EINVAL);
	KEXPECT_TRUE(run.fatal_pending);
	KEXPECT_EQ(status & 0x7f, SIGSEGV);
}

KTEST(exec, long_names_are_cut_to_fifteen_bytes)
{
	static const char *const argv[] = { "n", nullptr };
	int ret;

	KASSERT_TRUE(write_text("/xt-twenty-byte-name", "KTSTR\x02"));
	with_ktst fmt;
	KEXPECT_EQ(exec_status("/xt-twenty-byte-name", argv, no_env, &ret), 0x0200);
	KEXPECT_EQ(strcmp(ktst.comm, "xt-twenty-byte-"), 0);
}

KTEST(exec, a_file_open_for_writing_is_busy)
{
	static const char *const argv[] = { "xt-k4", nullptr };
	int ret;

	KASSERT_TRUE(write_text("/xt-k4", "KTSTR\x04"));
	with_ktst fmt;
	struct file *writer = filp_open("/xt-k4", O_WRONLY, 0);
	KASSERT_TRUE(!IS_ERR(writer));
	KEXPECT_EQ(exec_status("/xt-k4", argv, no_env, &ret), 0x7f00);
	KEXPECT_EQ(ret, -ETXTBSY);
	close_now(writer);
	KEXPECT_EQ(exec_status("/xt-k4", argv, no_env, &ret), 0x0400);
	KEXPECT_EQ(ret, 0);
}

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

bool write_program(const char *path, const u32 *body, unsigned int nbody, int nphdr = 2,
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

// ldr r0, [sp]: exits with argc.
constexpr u32 EXIT_ARGC[] = { 0xe59d0000 };
// and r0, sp, #15: exits with the stack pointer's misalignment.
constexpr u32 EXIT_SP_ALIGN[] = { 0xe20d000f };
// mov r0, #42
constexpr u32 EXIT_42[] = { 0xe3a0002a };

KTEST(exec, elf_programs_start_with_their_arguments_on_an_aligned_stack)
{
	static const char *const argv[] = { "xt-e", "a", "b", nullptr };
	static const char *const envp[] = { "E=1", nullptr };
	int ret;

	KASSERT_TRUE(write_program("/xt-e42", EXIT_42, 1));
	KASSERT_TRUE(write_program("/xt-eargc", EXIT_ARGC, 1));
	KASSERT_TRUE(write_program("/xt-esp", EXIT_SP_ALIGN, 1));
	KEXPECT_EQ(exec_status("/xt-e42", argv, envp, &ret), 42 << 8);
	KEXPECT_EQ(ret, 0);
	KEXPECT_EQ(exec_status("/xt-eargc", argv, envp, &ret), 3 << 8);
	KEXPECT_EQ(exec_status("/xt-esp", argv, envp, &ret), 0);
	KEXPECT_EQ(ret, 0);
}

struct elf_reject {
	const char *name;
	void (*edit)(elf_image &);
	int nphdr;
	int ret;    // kernel_execve's error before the point of no return
	int signal; // or the signal that kills the task after it
};

KTEST(exec, elf_headers_are_checked)
{
	static const char *const argv[] = { "xt-bad", nullptr };
	const struct elf_reject rows[] = {
		{ "wrong machine", [](elf_image &i) { i.eh()->e_machine = 3; }, 2, -ENOEXEC, 0 },
		{ "FDPIC ABI", [](elf_image &i) { i.eh()->e_ident[7] = 65; }, 2, -ENOEXEC, 0 },
		{ "relocatable", [](elf_image &i) { i.eh()->e_type = 1; }, 2, -ENOEXEC, 0 },
		{ "header size 33", [](elf_image &i) { i.eh()->e_phentsize = 33; }, 2, -ENOEXEC, 0 },
		{ "129 headers", [](elf_image &i) { i.eh()->e_phnum = 129; }, 2, -ENOEXEC, 0 },
		{ "interpreter of 1 byte",
		  [](elf_image &i) { *i.ph(1) = { 3, 0, 0, 0, 1, 1, 4, 1 }; }, 2, -ENOEXEC, 0 },
		{ "interpreter of 4097 bytes",
		  [](elf_image &i) { *i.ph(1) = { 3, 0, 0, 0, 4097, 4097, 4, 1 }; }, 2, -ENOEXEC, 0 },
		{ "interpreter name without its zero",
		  [](elf_image &i) { *i.ph(1) = { 3, 1, 0, 0, 3, 3, 4, 1 }; }, 2, -ENOEXEC, 0 },
		{ "interpreter that is missing",
		  [](elf_image &i) {
			  memcpy(i.bytes + 200, "/xt-none", 9);
			  *i.ph(1) = { 3, 200, 0, 0, 9, 9, 4, 1 };
			  i.size = 209;
		  },
		  2, -ENOENT, 0 },
		{ "file part larger than memory",
		  [](elf_image &i) { i.ph(0)->p_memsz = i.ph(0)->p_filesz - 4; }, 2, 0, SIGSEGV },
		{ "segment over the top of user space",
		  [](elf_image &i) { i.ph(0)->p_vaddr = 0xbf000000; }, 2, 0, SIGSEGV },
	};
	int n = 0;
	for (const auto &row : rows) {
		char path[16];
		int ret;

		// One file each: the files are not truncated in place.
		snprintf(path, sizeof(path), "/xt-bad%d", n++);
		if (!write_program(path, EXIT_42, 1, row.nphdr, row.edit)) {
			ktest_fail(test, __FILE__, __LINE__, "cannot write the case %s", row.name);
			return;
		}
		int status = exec_status(path, argv, no_env, &ret);
		if (row.signal) {
			KEXPECT_EQ(status & 0x7f, row.signal);
		} else {
			KEXPECT_EQ(status, 0x7f00);
			KEXPECT_EQ(ret, row.ret);
		}
		if (!row.signal && ret != row.ret)
			printk("ktest: # case: %s\n", row.name);
	}
}

KTEST(exec, scripts_hand_their_line_to_the_interpreter)
{
	static const char *const argv[] = { "script", "x", nullptr };
	int ret;

	KASSERT_TRUE(write_program("/xt-sargc", EXIT_ARGC, 1));
	// Interpreter, "-a  b" as one argument, the script, then x.
	KASSERT_TRUE(write_text("/xt-s1", "#!/xt-sargc -a  b \t\nrest\n"));
	KEXPECT_EQ(exec_status("/xt-s1", argv, no_env, &ret), 4 << 8);
	KEXPECT_EQ(ret, 0);
	KASSERT_TRUE(write_text("/xt-s2", "#! /xt-sargc\n"));
	KEXPECT_EQ(exec_status("/xt-s2", argv, no_env, &ret), 3 << 8);
	KASSERT_TRUE(write_text("/xt-s3", "#!   \n"));
	KEXPECT_EQ(exec_status("/xt-s3", argv, no_env, &ret), 0x7f00);
	KEXPECT_EQ(ret, -ENOEXEC);

	// Five scripts in a row and the program: six passes.
	char path[16], body[32];
	for (int n = 0; n < 6; n++) {
		snprintf(path, sizeof(path), "/xt-ss%d", n);
		if (n == 0)
			snprintf(body, sizeof(body), "#!/xt-sargc\n");
		else
			snprintf(body, sizeof(body), "#!/xt-ss%d\n", n - 1);
		KASSERT_TRUE(write_text(path, body));
	}
	KEXPECT_EQ(exec_status("/xt-ss4", argv, no_env, &ret), 7 << 8);
	KEXPECT_EQ(ret, 0);
	KEXPECT_EQ(exec_status("/xt-ss5", argv, no_env, &ret), 0x7f00);
	KEXPECT_EQ(ret, -ELOOP);
}

} // namespace
