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
#include "ktest_exec.h"

namespace {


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

		if (ret)
			return ret;
		setup_new_exec(bprm);
		return -EINVAL;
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
	struct exec_run run = { "/xt-k3", argv, no_env, 0, false, 0 };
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

KTEST(exec, only_executable_regular_files_open)
{
	static const char *const argv[] = { "xt-o", nullptr };
	int ret;

	KASSERT_TRUE(write_file("/xt-onox", "KTSTR\x01", 6, 0644));
	with_ktst fmt;
	const struct {
		const char *path;
		int ret;
	} rows[] = { { "/xt-onox", -EACCES }, { "/", -EACCES }, { "/xt-missing", -ENOENT } };
	for (const auto &row : rows) {
		KEXPECT_EQ(exec_status(row.path, argv, no_env, &ret), 0x7f00);
		KEXPECT_EQ(ret, row.ret);
	}
	KEXPECT_EQ(ktst.passes, 0);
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

	// 33 pages of arguments move down with the randomised stack top intact.
	char *big = (char *)kmalloc(MAX_ARG_STRLEN, GFP_KERNEL);
	KASSERT_TRUE(big != nullptr);
	memset(big, 'b', MAX_ARG_STRLEN - 1);
	big[MAX_ARG_STRLEN - 1] = '\0';
	const char *bigv[] = { "xt-e", big, "c", nullptr };
	KEXPECT_EQ(exec_status("/xt-eargc", bigv, envp, &ret), 3 << 8);
	KEXPECT_EQ(ret, 0);
	kfree(big);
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
		// Its file part ends past the file: the tail's page cannot be had,
		// so file bytes would show where zeros belong.
		{ "writable segment whose zero tail cannot be cleared",
		  [](elf_image &i) { *i.ph(2) = { 1, 0, 0x20000, 0x20000, 0x1800, 0x2000, 6, 0x1000 }; }, 3, 0,
		  SIGSEGV },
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

// movw r1, #0x40; movt r1, #2; ldr r0, [r1]; ldr r2, [r1, #0xfbc]; orr r0, r0, r2:
// the first and last words of the zero-filled part of 0x20000's page.
constexpr u32 EXIT_BSS_WORDS[] = { 0xe3001040, 0xe3401002, 0xe5910000, 0xe5912fbc, 0xe1800002 };
// mov r0, #0; mov r7, #45 (brk); svc #0; lsr r0, r0, #16: the heap start's bits 16-23.
constexpr u32 EXIT_BRK[] = { 0xe3a00000, 0xe3a0702d, 0xef000000, 0xe1a00820 };
constexpr unsigned int ADDR_NO_RANDOMIZE = 0x0040000;

KTEST(exec, elf_layout_zero_fill_heap_and_overlaps)
{
	static const char *const argv[] = { "xt-l", nullptr };
	int ret;

	// 64 file bytes of a writable segment, the rest of its page zero.
	KASSERT_TRUE(write_program("/xt-lbss", EXIT_BSS_WORDS, 5, 3, [](elf_image &i) {
		*i.ph(2) = { 1, 0, 0x20000, 0x20000, 64, 128, 6, 0x1000 };
	}));
	KEXPECT_EQ(exec_status("/xt-lbss", argv, no_env, &ret), 0);
	KEXPECT_EQ(ret, 0);

	// A static position-independent program: the heap starts at 0x400000.
	KASSERT_TRUE(write_program("/xt-lpie", EXIT_BRK, 4, 2, [](elf_image &i) {
		i.eh()->e_type = ET_DYN;
		i.eh()->e_entry -= elf_image::base;
		i.ph(0)->p_vaddr = i.ph(0)->p_paddr = 0;
	}));
	struct exec_run run = { "/xt-lpie", argv, no_env, 0, false, ADDR_NO_RANDOMIZE };
	KEXPECT_EQ(run_exec(&run), 0x40 << 8);
	KEXPECT_EQ(run.ret, 0);

	// An executable's first segment over the stack: refused, with the message.
	KASSERT_TRUE(write_program("/xt-lover", EXIT_42, 1, 2, [](elf_image &i) {
		i.ph(0)->p_vaddr = i.ph(0)->p_paddr = 0xbeff0000;
		i.eh()->e_entry = 0xbeff0000 + 116;
	}));
	int before = ktest_log_count("requested but the memory is mapped already");
	run = { "/xt-lover", argv, no_env, 0, false, ADDR_NO_RANDOMIZE };
	KEXPECT_EQ(run_exec(&run) & 0x7f, SIGSEGV);
	KEXPECT_EQ(run.ret, -EEXIST);
	KEXPECT_EQ(ktest_log_count("requested but the memory is mapped already"), before + 1);

	// An executable stack asked for is given, and logged once per boot.
	KASSERT_TRUE(write_program("/xt-lxstack", EXIT_42, 1, 2, [](elf_image &i) { i.ph(1)->p_flags = 7; }));
	KEXPECT_EQ(exec_status("/xt-lxstack", argv, no_env, &ret), 42 << 8);
	KEXPECT_EQ(exec_status("/xt-lxstack", argv, no_env, &ret), 42 << 8);
	KEXPECT_EQ(ktest_log_count("started with executable stack"), 1);
}

struct dethread_plan {
	int leader_pid, thread_pid, ret;
	bool thread_started;
};

int dethread_thread(void *arg)
{
	static const char *const argv[] = { "xt-t", nullptr };
	auto *plan = (struct dethread_plan *)arg;

	plan->thread_pid = current->pid;
	WRITE_ONCE(plan->thread_started, true);
	plan->ret = kernel_execve("/xt-t42", argv, no_env);
	if (plan->ret)
		do_exit(0x7f00);
	return 0;
}

// The leader starts a second thread and waits to be killed by its exec.
int dethread_leader(void *arg)
{
	auto *plan = (struct dethread_plan *)arg;
	struct kernel_clone_args args = {};

	plan->leader_pid = current->pid;
	args.flags = CLONE_SHARE_VM | CLONE_SHARE_FS | CLONE_SHARE_FILES | CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP;
	args.fn = dethread_thread;
	args.fn_arg = plan;
	if (kernel_clone(&args) < 0)
		do_exit(0x7d00);
	for (;;) {
		set_current_state(TASK_STATE_KILLABLE);
		if (fatal_signal_pending(current))
			break;
		schedule_timeout(10);
	}
	__set_current_state(TASK_STATE_RUNNING);
	do_exit(SIGKILL);
}

// A thread that is not the leader executes: it becomes the process, with the leader's pid.
KTEST(exec, a_second_thread_that_executes_takes_over_the_process)
{
	struct dethread_plan plan = {};
	sigchld_default guard;
	int status = 0;

	KASSERT_TRUE(write_program("/xt-t42", EXIT_42, 1));
	int pid = user_mode_thread(dethread_leader, &plan, SIGCHLD);
	KASSERT_TRUE(pid > 0);
	KEXPECT_EQ(kernel_wait(pid, &status), (long)pid);
	on_each_cpu_cond_mask(nullptr, kernel_tables_again, nullptr, true, cpu_online_mask);
	KEXPECT_TRUE(READ_ONCE(plan.thread_started));
	KEXPECT_EQ(plan.leader_pid, pid);
	KEXPECT_TRUE(plan.thread_pid != pid);
	KEXPECT_EQ(status, 42 << 8);
	KEXPECT_EQ(plan.ret, 0);
	// Both ids are gone: the old leader was reaped by the exec.
	rcu_read_lock();
	KEXPECT_TRUE(find_task_by_vpid(plan.thread_pid) == nullptr);
	KEXPECT_TRUE(find_task_by_vpid(pid) == nullptr);
	rcu_read_unlock();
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
