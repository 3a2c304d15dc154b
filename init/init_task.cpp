// The initial task and its stack, on which start-up runs.
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/cred.h>
#include <telvo/pid.h>
#include <telvo/compiler.h>
#include <telvo/fs_struct.h>
#include <telvo/fdtable.h>
#include <telvo/nsproxy.h>

extern "C" {
union thread_union init_thread_union __section(".data..init_thread_union") __aligned(THREAD_SIZE_BYTES);

// The initial process's resource limits; fork_init sets those derived
// from memory.
struct signal_struct init_signals = {
	.sigcnt = REFCOUNT_INIT(1),
	.live = ATOMIC_INIT(1),
	.nr_threads = 1,
	.quick_threads = 1,
	.thread_head = { &init_task.thread_node, &init_task.thread_node },
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.curr_target = &init_task,
	.shared_pending = { LIST_HEAD_INIT(init_signals.shared_pending.list), {} },
	.multiprocess = { nullptr },
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
	.pids = { &init_struct_pid, &init_struct_pid, &init_struct_pid, &init_struct_pid },
	.rlim = {
		{ RLIM_INFINITY, RLIM_INFINITY }, { RLIM_INFINITY, RLIM_INFINITY },
		{ RLIM_INFINITY, RLIM_INFINITY }, { 8388608, RLIM_INFINITY },
		{ 0, RLIM_INFINITY }, { RLIM_INFINITY, RLIM_INFINITY },
		{ 0, 0 }, { 1024, 4096 },
		{ 8388608, 8388608 }, { RLIM_INFINITY, RLIM_INFINITY },
		{ RLIM_INFINITY, RLIM_INFINITY }, { 0, 0 },
		{ 819200, 819200 }, { 0, 0 },
		{ 0, 0 }, { RLIM_INFINITY, RLIM_INFINITY },
	},
	.stats_lock = __SEQLOCK_UNLOCKED(init_signals.stats_lock),
	.prev_cputime = { 0, 0, __RAW_SPIN_LOCK_UNLOCKED(init_signals.prev_cputime.lock) },
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_signals.cred_guard_mutex),
	.exec_update_lock = __RWSEM_INITIALIZER(init_signals.exec_update_lock),
};

struct sighand_struct init_sighand = {
	.siglock = __SPIN_LOCK_UNLOCKED(init_sighand.siglock),
	.count = REFCOUNT_INIT(1),
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
	.action = {},
};

struct task_struct init_task = {
	.__state = TASK_STATE_RUNNING,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = NR_CPUS,
	.cpus_ptr = &init_task.cpus_mask,
	.user_cpus_ptr = nullptr,
	.cpus_mask = { { (1UL << NR_CPUS) - 1 } },
	.stack = &init_thread_union,
	.stack_refcount = REFCOUNT_INIT(1),
	.usage = REFCOUNT_INIT(2),
	.flags = TASKF_KTHREAD,
	.comm = "swapper",
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.group_leader = &init_task,
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.ptrace_entry = LIST_HEAD_INIT(init_task.ptrace_entry),
	.thread_pid = &init_struct_pid,
	.pid_links = { { nullptr, &init_struct_pid.tasks[0].first }, { nullptr, &init_struct_pid.tasks[1].first },
		       { nullptr, &init_struct_pid.tasks[2].first }, { nullptr, &init_struct_pid.tasks[3].first } },
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
	.thread_node = { &init_signals.thread_head, &init_signals.thread_head },
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.real_cred = &init_cred,
	.cred = &init_cred,
	.fs = &init_fs,
	.files = &init_files,
	.nsproxy = &init_nsproxy,
	.signal = &init_signals,
	.sighand = &init_sighand,
	.pending = { LIST_HEAD_INIT(init_task.pending.list), {} },
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.pi_waiters = RB_ROOT_CACHED,
	.pi_state_list = LIST_HEAD_INIT(init_task.pi_state_list),
	.futex_exit_mutex = __MUTEX_INITIALIZER(init_task.futex_exit_mutex),
	.timer_slack_ns = 50000,
	.default_timer_slack_ns = 50000,
	.rcu_node_entry = LIST_HEAD_INIT(init_task.rcu_node_entry),
};
}
