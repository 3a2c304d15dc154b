// Task creation's argument rules: clone3's block, the flag checks before a
// task is built, and unshare's implied and refused flags.
#include "kernel_test.h"
#include <vector>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/cred.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include "kernel/fork_internal.h"

namespace {

struct Clone3Case {
	const char *name;
	size_t size;
	// Words of the block (missing ones are 0) and bytes past its 88.
	std::vector<std::pair<int, u64>> words;
	std::vector<u8> tail;
	int copy;    // copy_clone_args_from_user's result
	bool valid;  // clone3_args_valid's, when the copy passed
};

constexpr int W_FLAGS = 0, W_EXIT = 4, W_STACK = 5, W_STACK_SIZE = 6, W_SET_TID = 8, W_SET_TID_SIZE = 9,
	      W_CGROUP = 10;

TEST(Clone3, CopyAndValidationTable)
{
	static pid_t tids[2] = { 7, 9 };
	u64 tid_addr = (u64)(uintptr_t)tids;
	const Clone3Case cases[] = {
		{ "size 63", 63, {}, {}, -EINVAL, false },
		{ "size 64", 64, { { W_EXIT, SIGCHLD } }, {}, 0, true },
		{ "size 80", 80, {}, {}, 0, true },
		{ "size 88", 88, {}, {}, 0, true },
		{ "size 96, zero tail", 96, {}, std::vector<u8>(8, 0), 0, true },
		{ "size 96, non-zero tail", 96, {}, { 0, 0, 0, 0, 0, 0, 0, 1 }, -E2BIG, false },
		{ "size 4097", 4097, {}, std::vector<u8>(4097 - 88, 0), -E2BIG, false },
		{ "set_tid without size", 88, { { W_SET_TID, tid_addr } }, {}, -EINVAL, false },
		{ "size without set_tid", 88, { { W_SET_TID_SIZE, 1 } }, {}, -EINVAL, false },
		{ "set_tid_size 33", 88, { { W_SET_TID, tid_addr }, { W_SET_TID_SIZE, 33 } }, {}, -EINVAL, false },
		{ "set_tid of two", 88, { { W_SET_TID, tid_addr }, { W_SET_TID_SIZE, 2 } }, {}, 0, true },
		{ "exit signal 64", 88, { { W_EXIT, 64 } }, {}, 0, true },
		{ "exit signal 65", 88, { { W_EXIT, 65 } }, {}, -EINVAL, false },
		{ "exit signal 0x100", 88, { { W_EXIT, 0x100 } }, {}, -EINVAL, false },
		{ "cgroup at size 80", 80, { { W_FLAGS, CLONE_TO_CGROUP } }, {}, -EINVAL, false },
		{ "cgroup 0x80000000", 88, { { W_FLAGS, CLONE_TO_CGROUP }, { W_CGROUP, 0x80000000 } }, {}, -EINVAL,
		  false },
		{ "cgroup 0x7fffffff", 88, { { W_FLAGS, CLONE_TO_CGROUP }, { W_CGROUP, 0x7fffffff } }, {}, 0, true },
		{ "thread with exit signal", 88,
		  { { W_FLAGS, CLONE_SAME_GROUP | CLONE_SHARE_SIGHAND | CLONE_SHARE_VM }, { W_EXIT, SIGCHLD } }, {}, 0,
		  false },
		{ "sibling with exit signal", 88, { { W_FLAGS, CLONE_SAME_PARENT }, { W_EXIT, SIGCHLD } }, {}, 0, false },
		{ "stack without size", 88, { { W_STACK, 0x10000 } }, {}, 0, false },
		{ "size without stack", 88, { { W_STACK_SIZE, 4096 } }, {}, 0, false },
		{ "stack ending at the limit", 88, { { W_STACK, 0xbefff000 }, { W_STACK_SIZE, 0x1000 } }, {}, 0, true },
		{ "stack over the limit", 88, { { W_STACK, 0xbefff000 }, { W_STACK_SIZE, 0x1001 } }, {}, 0, false },
		{ "exit-signal byte as a flag", 88, { { W_FLAGS, 0x11 } }, {}, 0, false },
		{ "time namespace bit", 88, { { W_FLAGS, CLONE_NEW_TIME_NS } }, {}, 0, true },
		{ "legacy ignored flag", 88, { { W_FLAGS, CLONE_LEGACY_IGNORED } }, {}, 0, false },
		{ "bit 34", 88, { { W_FLAGS, 1ULL << 34 } }, {}, 0, false },
		{ "private and shared handlers", 88, { { W_FLAGS, CLONE_PRIVATE_SIGHAND | CLONE_SHARE_SIGHAND } }, {}, 0,
		  false },
		{ "private handlers", 88, { { W_FLAGS, CLONE_PRIVATE_SIGHAND } }, {}, 0, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// User addresses are 32 bits: the pid list is read only where the
		// test's own memory lies that low.
		if (!strcmp(c.name, "set_tid of two") && (uintptr_t)tids > 0xffffffffu)
			continue;
		std::vector<u8> block(c.size > 88 ? c.size : 88, 0);
		struct clone_args args = {};
		u64 *w = (u64 *)&args;
		for (const auto &[i, v] : c.words)
			w[i] = v;
		memcpy(block.data(), &args, 88);
		for (size_t i = 0; i < c.tail.size(); i++)
			block[88 + i] = c.tail[i];

		pid_t kset[MAX_PID_NS_LEVEL] = {};
		struct kernel_clone_args kargs = {};
		kargs.set_tid = kset;
		ASSERT_EQ(copy_clone_args_from_user(&kargs, (struct clone_args *)block.data(), c.size), c.copy);
		if (c.copy)
			continue;
		EXPECT_EQ(clone3_args_valid(&kargs), c.valid);
		EXPECT_EQ(kargs.flags, args.flags);
		EXPECT_EQ(kargs.exit_signal, (int)args.exit_signal);
		if (c.size == 64) {
			EXPECT_EQ(kargs.set_tid_size, 0u);
			EXPECT_EQ(kargs.cgroup, 0);
		}
		if (args.set_tid) {
			ASSERT_EQ(kargs.set_tid, kset);
			EXPECT_EQ(kset[0], 7);
			EXPECT_EQ(kset[1], 9);
		}
		// A valid stack becomes its top.
		if (c.valid && args.stack)
			EXPECT_EQ(kargs.stack, (unsigned long)(args.stack + args.stack_size));
	}
}

TEST(Clone3, UnreadableBlockFaults)
{
	pid_t kset[MAX_PID_NS_LEVEL];
	struct kernel_clone_args kargs = {};
	kargs.set_tid = kset;
	// The first page is never readable user memory here.
	EXPECT_EQ(copy_clone_args_from_user(&kargs, (struct clone_args *)64, 88), -EFAULT);
	struct clone_args args = {};
	args.set_tid = 16;
	args.set_tid_size = 1;
	EXPECT_EQ(copy_clone_args_from_user(&kargs, &args, 88), -EFAULT);
}

// The caller with a signal record and handler table of its own, and
// without privileges when asked.
struct OwnProcess {
	struct signal_struct sig = {};
	struct sighand_struct sighand = {};
	struct signal_struct *old_sig = current->signal;
	struct sighand_struct *old_sighand = current->sighand;
	const struct cred *old_cred = current->cred;
	struct cred unpriv = *current->cred;
	OwnProcess()
	{
		sig.nr_threads = 1;
		refcount_set(&sighand.count, 1);
		current->signal = &sig;
		current->sighand = &sighand;
		unpriv.cap_effective = {};
	}
	~OwnProcess()
	{
		current->signal = old_sig;
		current->sighand = old_sighand;
		current->cred = old_cred;
	}
	void drop_privileges() { current->cred = &unpriv; }
};

TEST(Clone, FlagChecksBeforeAnythingIsBuilt)
{
	OwnProcess proc;
	const struct {
		u64 flags;
		int err;
	} cases[] = {
		{ CLONE_NEW_MOUNT_NS | CLONE_SHARE_FS, -EINVAL },
		{ CLONE_NEW_USER_NS | CLONE_SHARE_FS, -EINVAL },
		{ CLONE_SAME_GROUP, -EINVAL },
		{ CLONE_SAME_GROUP | CLONE_SHARE_SIGHAND, -EINVAL },
		{ CLONE_SHARE_SIGHAND, -EINVAL },
		{ CLONE_SAME_GROUP | CLONE_SHARE_SIGHAND | CLONE_SHARE_VM, 0 },
		{ CLONE_SAME_GROUP | CLONE_SHARE_SIGHAND | CLONE_SHARE_VM | CLONE_NEW_PID_NS, -EINVAL },
		{ CLONE_SAME_GROUP | CLONE_SHARE_SIGHAND | CLONE_SHARE_VM | CLONE_NEW_USER_NS, -EINVAL },
		{ CLONE_RETURN_PIDFD | CLONE_LEGACY_IGNORED, -EINVAL },
		{ CLONE_RETURN_PIDFD | CLONE_SAME_GROUP | CLONE_SHARE_SIGHAND | CLONE_SHARE_VM, -EINVAL },
		{ CLONE_RETURN_PIDFD, 0 },
		{ CLONE_SAME_PARENT, 0 },
		{ CLONE_NEW_USER_NS, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.flags);
		EXPECT_EQ(fork_flags_check(c.flags), c.err);
	}
	// A namespace's init may not make siblings.
	proc.sig.flags |= SIGNAL_UNKILLABLE;
	EXPECT_EQ(fork_flags_check(CLONE_SAME_PARENT), -EINVAL);

	// A user namespace needs the privilege unless the tunable allows it.
	proc.drop_privileges();
	EXPECT_EQ(fork_flags_check(CLONE_NEW_USER_NS), -EPERM);
	EXPECT_EQ(fork_flags_check(CLONE_NEW_USER_NS | CLONE_SHARE_FS), -EINVAL);
	unprivileged_userns_clone = 1;
	EXPECT_EQ(fork_flags_check(CLONE_NEW_USER_NS), 0);
	unprivileged_userns_clone = 0;
}

TEST(Unshare, ImpliedRefusedAndNothingToSeparate)
{
	// What a new namespace gives once namespaces can be made.
	constexpr int UNCHECKED = 1;
	OwnProcess proc;
	const struct {
		unsigned long flags;
		int single;  // one thread, table not shared
		int threads; // another thread in the process
		int shared;  // the handler table shared with another process
	} cases[] = {
		{ 0, 0, 0, 0 },
		{ CLONE_SHARE_FILES, 0, 0, 0 },
		{ CLONE_SHARE_FS, 0, 0, 0 },
		{ CLONE_SAME_GROUP, 0, -EINVAL, 0 },
		{ CLONE_SHARE_SIGHAND, 0, -EINVAL, -EINVAL },
		// The memory implies the handlers, which imply the thread group.
		{ CLONE_SHARE_VM, 0, -EINVAL, -EINVAL },
		// A user namespace implies the thread group.
		{ CLONE_NEW_USER_NS | CLONE_SHARE_FILES, UNCHECKED, -EINVAL, UNCHECKED },
		{ CLONE_RETURN_PIDFD, -EINVAL, -EINVAL, -EINVAL },
		{ CLONE_SHARE_IO, -EINVAL, -EINVAL, -EINVAL },
		{ CLONE_SET_TLS, -EINVAL, -EINVAL, -EINVAL },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.flags);
		proc.sig.nr_threads = 1;
		refcount_set(&proc.sighand.count, 1);
		if (c.single != UNCHECKED)
			EXPECT_EQ(ksys_unshare(c.flags), c.single);
		proc.sig.nr_threads = 2;
		EXPECT_EQ(ksys_unshare(c.flags), c.threads);
		proc.sig.nr_threads = 1;
		refcount_set(&proc.sighand.count, 2);
		if (c.shared != UNCHECKED)
			EXPECT_EQ(ksys_unshare(c.flags), c.shared);
	}
	refcount_set(&proc.sighand.count, 1);
	// Refused for lack of privilege before anything else is looked at.
	proc.drop_privileges();
	proc.sig.nr_threads = 2;
	EXPECT_EQ(ksys_unshare(CLONE_NEW_USER_NS), -EPERM);
}

} // namespace
