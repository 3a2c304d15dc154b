/*
 * Task structures and kernel stacks: duplication from the parent, the
 * per-CPU stack cache, the final release of a task, and the start-up of
 * the task caches and the thread limit.
 */
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/cputime.h>
#include <telvo/slab.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/highmem.h>
#include <telvo/vmstat.h>
#include <telvo/random.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/cpuhotplug.h>
#include <telvo/sysctl.h>
#include <telvo/user_namespace.h>
#include <telvo/kthread.h>
#include <telvo/cred.h>
#include <telvo/pid.h>
#include "fork_internal.h"

extern "C" {
// TODO: a reader-writer lock, read by the walkers; until then a plain lock
// serialises walkers and writers.
DEFINE_SPINLOCK(tasklist_lock);
int max_threads;
DEFINE_PER_CPU(void *[NR_CACHED_STACKS], cached_stacks);
DEFINE_PER_CPU(unsigned long, process_counts);
}

namespace {
struct kmem_cache *task_struct_cachep;
struct kmem_cache *signal_cachep;


constexpr unsigned int THREAD_STACK_ORDER = 1;
constexpr unsigned int THREAD_STACK_PAGES = 1u << THREAD_STACK_ORDER;
static_assert(THREAD_STACK_PAGES * PAGE_SIZE == THREAD_SIZE_BYTES);

/*
 * TODO: stacks are two buddy pages, without the 16 KiB-aligned mapping and
 * its unmapped guard, until the vmalloc area exists (stack_vm_area stays
 * null); their memory-cgroup charges come with memory control.
 */
void *alloc_stack_pages(int node)
{
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_ZERO, THREAD_STACK_ORDER);

	return page ? page_address(page) : nullptr;
}

void free_stack_pages(void *stack)
{
	__free_pages(virt_to_page(stack), THREAD_STACK_ORDER);
}

// Takes a cached stack of this CPU, slot 0 first.
void *take_cached_stack(void)
{
	unsigned long flags;
	void *stack = nullptr;

	local_irq_save(flags);
	void **slots = *this_cpu_ptr(&cached_stacks);
	for (unsigned int i = 0; i < NR_CACHED_STACKS && !stack; i++)
		stack = __atomic_exchange_n(&slots[i], nullptr, __ATOMIC_RELAXED);
	local_irq_restore(flags);
	return stack;
}

// Puts a stack in the first empty slot of this CPU's cache.
bool cache_stack(void *stack)
{
	unsigned long flags;
	bool cached = false;

	local_irq_save(flags);
	void **slots = *this_cpu_ptr(&cached_stacks);
	for (unsigned int i = 0; i < NR_CACHED_STACKS && !cached; i++) {
		void *empty = nullptr;
		cached = __atomic_compare_exchange_n(&slots[i], &empty, stack, false, __ATOMIC_RELAXED,
						     __ATOMIC_RELAXED);
	}
	local_irq_restore(flags);
	return cached;
}

int alloc_thread_stack_node(struct task_struct *tsk, int node)
{
	void *stack = take_cached_stack();

	if (stack)
		memset(stack, 0, THREAD_SIZE_BYTES);
	else
		stack = alloc_stack_pages(node);
	if (!stack)
		return -ENOMEM;
	tsk->stack = stack;
	tsk->stack_vm_area = nullptr;
	return 0;
}

// A stack freed through RCU carries its callback record in its first bytes.
struct stack_rcu_record {
	struct callback_head rcu;
	void *stack;
};

void thread_stack_free_rcu(struct callback_head *rh)
{
	struct stack_rcu_record *rec = container_of(rh, struct stack_rcu_record, rcu);
	void *stack = rec->stack;

	if (cache_stack(stack))
		return;
	free_stack_pages(stack);
}

void free_thread_stack(struct task_struct *tsk)
{
	void *stack = tsk->stack;

	if (!cache_stack(stack)) {
		struct stack_rcu_record *rec = (struct stack_rcu_record *)stack;

		rec->stack = stack;
		call_rcu(&rec->rcu, thread_stack_free_rcu);
	}
	tsk->stack = nullptr;
	tsk->stack_vm_area = nullptr;
}

void account_kernel_stack(struct task_struct *tsk, int sign)
{
	for (unsigned int i = 0; i < THREAD_STACK_PAGES; i++) {
		struct page *page = virt_to_page((char *)tsk->stack + i * PAGE_SIZE);

		mod_node_page_state(page_pgdat(page), NR_KERNEL_STACK_KB, sign * (long)(PAGE_SIZE / 1024));
	}
}

void release_task_stack(struct task_struct *tsk)
{
	// Freed early, the stack would be reused under a task still on it.
	if (WARN_ON(READ_ONCE(tsk->__state) != TASK_STATE_DEAD))
		return;
	free_thread_stack(tsk);
}

unsigned long get_random_canary(void)
{
	unsigned long canary = get_random_u32();

	if (sizeof(canary) > sizeof(u32))
		canary = canary << 16 << 16 | get_random_u32();
	return canary;
}

void free_task_struct(struct task_struct *tsk)
{
	kmem_cache_free(task_struct_cachep, tsk);
}

void free_signal_struct(struct signal_struct *sig)
{
	// TODO: the task-statistics record, the autogroup reference and the
	// OOM victim's address space, with their subsystems.
	kmem_cache_free(signal_cachep, sig);
}

void put_signal_struct(struct signal_struct *sig)
{
	if (refcount_dec_and_test(&sig->sigcnt))
		free_signal_struct(sig);
}

void delayed_free_task_rcu(struct callback_head *rhp)
{
	free_task(container_of(rhp, struct task_struct, rcu));
}
} // namespace

extern "C" void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}

extern "C" int arch_dup_task_struct(struct task_struct *dst, struct task_struct *src)
{
	*dst = *src;
	return 0;
}

extern "C" void arch_release_task_struct(struct task_struct *tsk) {}

extern "C" void arch_task_cache_init(void) {}

extern "C" void exit_task_stack_account(struct task_struct *tsk)
{
	account_kernel_stack(tsk, -1);
	// TODO: uncharge both pages from their memory cgroup.
}

extern "C" void put_task_stack(struct task_struct *tsk)
{
	if (refcount_dec_and_test(&tsk->stack_refcount))
		release_task_stack(tsk);
}

extern "C" int free_vm_stack_cache(unsigned int cpu)
{
	void **slots = per_cpu(cached_stacks, cpu);

	for (unsigned int i = 0; i < NR_CACHED_STACKS; i++) {
		void *stack = __atomic_exchange_n(&slots[i], nullptr, __ATOMIC_RELAXED);

		if (stack)
			free_stack_pages(stack);
	}
	return 0;
}

extern "C" struct task_struct *dup_task_struct(struct task_struct *orig, int node)
{
	struct task_struct *tsk;

	if (node == NUMA_NO_NODE)
		node = tsk_fork_get_node(orig);
	tsk = (struct task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	if (!tsk)
		return nullptr;
	if (arch_dup_task_struct(tsk, orig))
		goto free_tsk;
	// The copy must not hand the parent's mask to free_task on failure.
	tsk->user_cpus_ptr = nullptr;
	if (alloc_thread_stack_node(tsk, node))
		goto free_tsk;
	refcount_set(&tsk->stack_refcount, 1);
	account_kernel_stack(tsk, 1);

	// The filter is attached later, under the signal lock.
	tsk->seccomp.filter = nullptr;
#if defined(__arm__)
	clear_ti_thread_flag(&tsk->thread_info, TIF_NEED_RESCHED);
#endif
	set_task_stack_end_magic(tsk);
	tsk->stack_canary = get_random_canary();

	if (orig->cpus_ptr == &orig->cpus_mask)
		tsk->cpus_ptr = &tsk->cpus_mask;
	// A child that silently lost its affinity would run where it must not.
	if (dup_user_cpus_ptr(tsk, orig, node))
		goto free_stack;

	// One for the user-visible state, one for the scheduler.
	refcount_set(&tsk->rcu_users, 2);
	// Held on behalf of rcu_users.
	refcount_set(&tsk->usage, 1);
	tsk->btrace_seq = 0;
	tsk->splice_pipe = nullptr;
	tsk->task_frag.page = nullptr;
	tsk->wake_q.next = nullptr;
	tsk->worker_private = nullptr;
	kmap_local_fork(tsk);
	tsk->throttle_disk = nullptr;
	tsk->in_memstall = 0;
	tsk->active_memcg = nullptr;
	// The child starts outside any read-side section, queued nowhere.
	tsk->rcu_read_lock_nesting = 0;
	tsk->rcu_read_unlock_special.s = 0;
	INIT_LIST_HEAD(&tsk->rcu_node_entry);
	tsk->rcu_blocked_node = nullptr;
	return tsk;

free_stack:
	exit_task_stack_account(tsk);
	free_thread_stack(tsk);
free_tsk:
	free_task_struct(tsk);
	return nullptr;
}

extern "C" void free_task(struct task_struct *tsk)
{
	WARN_ON_ONCE(tsk->seccomp.filter);
	release_user_cpus_ptr(tsk);
	WARN_ON_ONCE(refcount_read(&tsk->stack_refcount) != 0);
	// TODO: the function-graph return stack and the BPF task storage.
	arch_release_task_struct(tsk);
	if (tsk->flags & TASKF_KTHREAD)
		free_kthread_struct(tsk);
	free_task_struct(tsk);
}

extern "C" void delayed_free_task(struct task_struct *tsk)
{
	call_rcu(&tsk->rcu, delayed_free_task_rcu);
}

extern "C" void __put_task_struct(struct task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(refcount_read(&tsk->usage));
	WARN_ON(tsk == current);

	// TODO: the io_uring context, cgroup_free and security_task_free
	// before the credentials, the delay-accounting record after them,
	// with their subsystems.
	exit_creds(tsk);
	put_signal_struct(tsk->signal);
	free_task(tsk);
}

extern "C" void __put_task_struct_rcu_cb(struct callback_head *rhp)
{
	__put_task_struct(container_of(rhp, struct task_struct, rcu));
}

static void delayed_put_task_struct(struct callback_head *rhp)
{
	put_task_struct(container_of(rhp, struct task_struct, rcu));
}

extern "C" void put_task_struct_rcu_user(struct task_struct *task)
{
	if (refcount_dec_and_test(&task->rcu_users))
		call_rcu(&task->rcu, delayed_put_task_struct);
}

extern "C" void walk_process_tree(struct task_struct *top, int (*visitor)(struct task_struct *, void *), void *data)
{
	Guard<spinlock_t> guard(&tasklist_lock);
	struct task_struct *leader, *thread;
	struct list_head *pos;

	leader = thread = top = top->group_leader;
	pos = thread->children.next;
	for (;;) {
		if (pos != &thread->children) {
			struct task_struct *child = list_entry(pos, struct task_struct, sibling);
			int res = visitor(child, data);

			if (res < 0)
				return;
			if (res > 0) {
				// Down into the child's group.
				leader = thread = child;
				pos = thread->children.next;
			} else {
				pos = pos->next;
			}
			continue;
		}
		// This thread's children are done: the group's next thread.
		thread = list_entry(thread->thread_group.next, struct task_struct, thread_group);
		if (thread != leader) {
			pos = thread->children.next;
			continue;
		}
		if (leader == top)
			return;
		// Back up, after the group in its parent's children.
		thread = leader->real_parent;
		pos = leader->sibling.next;
		leader = thread->group_leader;
	}
}

extern "C" int nr_processes(void)
{
	unsigned int cpu;
	long total = 0;

	for_each_possible_cpu(cpu)
		total += (long)per_cpu(process_counts, cpu);
	return (int)total;
}

extern "C" void fork_init_limits(unsigned long managed_pages)
{
	u64 threads;

	// Thread stacks may take at most an eighth of memory.
	if (managed_pages > ~0ULL / PAGE_SIZE)
		threads = MAX_THREADS;
	else
		threads = (u64)managed_pages * PAGE_SIZE / (8 * THREAD_SIZE_BYTES);
	if (threads < MIN_THREADS)
		threads = MIN_THREADS;
	if (threads > MAX_THREADS)
		threads = MAX_THREADS;
	max_threads = (int)threads;

	unsigned long half = (unsigned long)max_threads / 2;
	init_task.signal->rlim[RLIMIT_NPROC] = { half, half };
	init_task.signal->rlim[RLIMIT_SIGPENDING] = { half, half };

	for (int i = 0; i < UCOUNT_COUNTS; i++)
		init_user_ns.ucount_max[i] = (long)half;
	for (int i = 0; i < UCOUNT_RLIMIT_COUNTS; i++)
		init_user_ns.rlimit_max[i] = 0x7fffffff;
}

extern "C" void fork_init(void)
{
	// TODO: memory-cgroup accounting and the user-copy region (none).
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(struct task_struct), 64, SLAB_PANIC, nullptr);
	arch_task_cache_init();
	fork_init_limits(totalram_pages());
	// A CPU that goes away leaves its cached stacks behind.
	int ret = cpuhp_setup_state_nocalls(CPUHP_BP_PREPARE_DYN, "fork:vm_stack_cache", nullptr,
					    free_vm_stack_cache);
	WARN_ON(ret < 0);
	// TODO: uprobes_init with the probes.
}

// The kernel tunable "threads-max" (int, 0644). TODO: its table entry is
// registered with the tunables' registration.
extern "C" int sysctl_max_threads(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				  loff_t *ppos)
{
	struct ctl_table t = *table;
	int threads = max_threads;
	int min = 1, max = MAX_THREADS;
	int ret;

	t.data = &threads;
	t.maxlen = sizeof(threads);
	t.extra1 = &min;
	t.extra2 = &max;
	ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	max_threads = threads;
	return 0;
}

// Mapping records.
static struct kmem_cache *vm_area_cachep;

extern "C" {
const struct vm_operations_struct vma_dummy_vm_ops = {};

struct vm_area_struct *vm_area_alloc(struct mm_struct *mm)
{
	auto *vma = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL | __GFP_ZERO);

	if (vma) {
		vma->vm_mm = mm;
		vma->vm_ops = &vma_dummy_vm_ops;
		INIT_LIST_HEAD(&vma->anon_vma_chain);
	}
	return vma;
}

struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig)
{
	auto *n = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);

	if (n) {
		*n = *orig;
		INIT_LIST_HEAD(&n->anon_vma_chain);
	}
	return n;
}

void vm_area_free(struct vm_area_struct *vma) { kmem_cache_free(vm_area_cachep, vma); }
}

// TODO: "sighand_cache", "files_cache", "fs_cache" and "mm_struct" with
// their records, mmap_init and the namespace-set cache; memory-cgroup
// accounting of the objects with memory control.
extern "C" void proc_caches_init(void)
{
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_struct), 0,
					  SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct), 0,
					   SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

#if defined(__arm__)
#include <asm/processor.h>

namespace {
// A new process's signal record: the creator's limits, its own counts.
// TODO: the thread list, timers, job control and the rest of the record
// come with signals and exit.
int copy_signal(u64 clone_flags, struct task_struct *tsk)
{
	if (clone_flags & CLONE_THREAD) {
		refcount_inc(&tsk->signal->sigcnt);
		return 0;
	}
	auto *sig = (struct signal_struct *)kmem_cache_zalloc(signal_cachep, GFP_KERNEL);
	if (!sig)
		return -ENOMEM;
	refcount_set(&sig->sigcnt, 1);
	seqlock_init(&sig->stats_lock);
	prev_cputime_init(&sig->prev_cputime);
	{
		Guard<spinlock_t> guard(&current->group_leader->alloc_lock);
		memcpy(sig->rlim, current->signal->rlim, sizeof(sig->rlim));
	}
	tsk->signal = sig;
	return 0;
}

void init_task_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	if (type == PIDTYPE_PID)
		task->thread_pid = pid;
	else
		task->signal->pids[type] = pid;
}

// Undoes what copy_process built before it failed.
void bad_fork_free(struct task_struct *p)
{
	WRITE_ONCE(p->__state, TASK_STATE_DEAD);
	exit_task_stack_account(p);
	put_task_stack(p);
	delayed_free_task(p);
}
} // namespace

/*
 * TODO: files, filesystem information, signal handlers, the address space,
 * namespaces, the I/O context, the parent's child list and the thread
 * limit come with the process code. Until then a new task has no address
 * space of its own.
 */
extern "C" struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args)
{
	(void)trace;
	u64 clone_flags = args->flags;
	struct task_struct *p = dup_task_struct(current, node);
	int ret;

	if (!p)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	p->flags &= ~(TASKF_SUPERPRIV | TASKF_WQ_WORKER | TASKF_IDLE | TASKF_NO_SETAFFINITY | TASKF_EXITING);
	p->flags |= TASKF_FORKNOEXEC;
	if (args->kthread)
		p->flags |= TASKF_KTHREAD;
	// Pending work of the creator is not the child's.
	p->thread_info.flags &= ~(_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL | _TIF_NOTIFY_RESUME);
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	INIT_LIST_HEAD(&p->ptraced);
	INIT_LIST_HEAD(&p->ptrace_entry);
	INIT_LIST_HEAD(&p->thread_group);
	INIT_LIST_HEAD(&p->thread_node);
	INIT_LIST_HEAD(&p->tasks);
	INIT_LIST_HEAD(&p->pending.list);
	p->pending.signal = {};
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	raw_spin_lock_init(&p->pi_lock);
	p->pi_waiters = RB_ROOT_CACHED;
	p->pi_top_task = nullptr;
	p->pi_blocked_on = nullptr;
	INIT_LIST_HEAD(&p->pi_state_list);
	p->pi_state_cache = nullptr;
	mutex_init(&p->futex_exit_mutex);
	p->futex_state = 0;
	p->task_works = nullptr;
	p->utime = p->stime = p->gtime = 0;
	prev_cputime_init(&p->prev_cputime);
	p->min_flt = p->maj_flt = 0;
	p->ioac = {};
	// Sections the creator is in (bottom halves off, pinned to its CPU by
	// a sleeping lock) do not carry over.
	p->softirq_disable_cnt = 0;
	p->softirq_lock_held = false;
	p->migration_disabled = 0;
	p->exit_state = 0;
	p->exit_code = 0;
	p->exit_signal = args->exit_signal;
	p->ptrace = 0;
	p->ptracer_cred = nullptr;
	p->jobctl = 0;
	p->mm = nullptr;
	p->active_mm = nullptr;

	ret = copy_creds(p, clone_flags);
	if (ret < 0) {
		bad_fork_free(p);
		return (struct task_struct *)ERR_PTR(ret);
	}
	if (args->kthread && !set_kthread_struct(p)) {
		ret = -EAGAIN;
		goto bad_fork_cleanup_creds;
	}
	ret = sched_fork((unsigned long)clone_flags, p);
	if (ret)
		goto bad_fork_cleanup_kthread;
	ret = copy_signal(clone_flags, p);
	if (ret)
		goto bad_fork_cleanup_kthread;
	if (!args->idle) {
		ret = copy_thread(p, args);
		if (ret)
			goto bad_fork_cleanup_signal;
	}
	if (pid != &init_struct_pid) {
		// TODO: the namespace for children comes with namespace sets.
		pid = alloc_pid(task_active_pid_ns(current), nullptr, 0);
		if (IS_ERR(pid)) {
			ret = (int)PTR_ERR(pid);
			goto bad_fork_cleanup_signal;
		}
	}
	p->pid = pid_nr(pid);
	if (clone_flags & CLONE_THREAD) {
		p->group_leader = current->group_leader;
		p->tgid = current->tgid;
	} else {
		p->group_leader = p;
		p->tgid = p->pid;
	}
	p->real_parent = p->parent = current;
	// The child's task group and its class's fork placement.
	sched_cgroup_fork(p, args);
	{
		Guard<spinlock_t> guard(&tasklist_lock);

		init_task_pid(p, PIDTYPE_PID, pid);
		if (p->pid) {
			if (p == p->group_leader) {
				init_task_pid(p, PIDTYPE_TGID, pid);
				init_task_pid(p, PIDTYPE_PGID, current->signal->pids[PIDTYPE_PGID]);
				init_task_pid(p, PIDTYPE_SID, current->signal->pids[PIDTYPE_SID]);
				attach_pid(p, PIDTYPE_TGID);
				attach_pid(p, PIDTYPE_PGID);
				attach_pid(p, PIDTYPE_SID);
				list_add_tail_rcu(&p->tasks, &init_task.tasks);
				this_cpu_inc(process_counts);
			}
			attach_pid(p, PIDTYPE_PID);
		}
	}
	sched_post_fork(p);
	return p;

bad_fork_cleanup_signal:
	if (!(clone_flags & CLONE_THREAD))
		free_signal_struct(p->signal);
	else
		refcount_dec(&p->signal->sigcnt);
bad_fork_cleanup_kthread:
	if (p->flags & TASKF_KTHREAD)
		free_kthread_struct(p);
	p->flags &= ~TASKF_KTHREAD;
bad_fork_cleanup_creds:
	(void)dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
	exit_creds(p);
	bad_fork_free(p);
	return (struct task_struct *)ERR_PTR(ret);
}

extern "C" int kernel_clone(struct kernel_clone_args *args)
{
	struct task_struct *p = copy_process(nullptr, 0, NUMA_NO_NODE, args);

	if (IS_ERR(p))
		return (int)PTR_ERR(p);
	int nr = pid_vnr(task_pid(p));
	wake_up_new_task(p);
	return nr;
}

extern "C" int kernel_thread(int (*fn)(void *arg), void *arg, unsigned long flags)
{
	struct kernel_clone_args args = {};

	args.flags = (flags | CLONE_VM | CLONE_UNTRACED) & ~(u64)CSIGNAL;
	args.exit_signal = (int)(flags & CSIGNAL);
	args.kthread = 1;
	args.fn = fn;
	args.fn_arg = arg;
	return kernel_clone(&args);
}

extern "C" struct task_struct *fork_idle(int cpu)
{
	struct kernel_clone_args args = {};

	args.flags = CLONE_VM;
	args.idle = 1;
	struct task_struct *task = copy_process(&init_struct_pid, 0, NUMA_NO_NODE, &args);
	if (!IS_ERR(task))
		init_idle(task, cpu);
	return task;
}
#endif
