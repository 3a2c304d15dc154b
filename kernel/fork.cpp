/*
 * Task structures and kernel stacks: duplication from the parent, the
 * per-CPU stack cache, the final release of a task, and the start-up of
 * the task caches and the thread limit.
 */
#include <telvo/binfmts.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/cputime.h>
#include <telvo/slab.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/tlb.h>
#include <asm/mmu_context.h>
#include <telvo/highmem.h>
#include <telvo/vmstat.h>
#include <telvo/random.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/tty.h>
#include <telvo/bug.h>
#include <telvo/cpuhotplug.h>
#include <telvo/sysctl.h>
#include <telvo/user_namespace.h>
#include <telvo/kthread.h>
#include <telvo/cred.h>
#include <telvo/pid.h>
#include <telvo/sched/user.h>
#include <telvo/capability.h>
#include <telvo/pid_namespace.h>
#include <telvo/nsproxy.h>
#include <telvo/completion.h>
#include <telvo/uaccess.h>
#include <telvo/hrtimer.h>
#include <telvo/wait.h>
#include <telvo/syscalls.h>
#include <telvo/sched/mm.h>
#include <telvo/fs.h>
#include <telvo/rmap.h>
#include <telvo/printk.h>
#include <telvo/init.h>
#include <telvo/kstrtox.h>
#include <telvo/pgtable.h>
#include <telvo/fs_struct.h>
#include <telvo/fdtable.h>
#include <telvo/anon_inodes.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/poll.h>
#include <telvo/seq_file.h>
#include "fork_internal.h"

extern "C" {
// TODO: a reader-writer lock, read by the walkers; until then a plain lock
// serialises walkers and writers.
DEFINE_SPINLOCK(tasklist_lock);
int max_threads;
int nr_threads;
unsigned long total_forks;
// Anybody may create a user namespace when set.
int unprivileged_userns_clone;
DEFINE_PER_CPU(void *[NR_CACHED_STACKS], cached_stacks);
DEFINE_PER_CPU(unsigned long, process_counts);
}

namespace {
struct kmem_cache *task_struct_cachep;
struct kmem_cache *signal_cachep;
struct kmem_cache *sighand_cachep;
struct kmem_cache *mm_cachep;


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
	// The parent's cached counter deltas belong to the parent's memory.
	tsk->rss_stat = {};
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

// Once per object in the cache: the table is type-safe by RCU, so a
// reader may still take the lock of a table that was freed and reused.
static void sighand_ctor(void *data)
{
	auto *sighand = (struct sighand_struct *)data;

	spin_lock_init(&sighand->siglock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}

extern "C" void __cleanup_sighand(struct sighand_struct *sighand)
{
	if (refcount_dec_and_test(&sighand->count)) {
		// TODO: signalfd_cleanup with signal descriptors.
		kmem_cache_free(sighand_cachep, sighand);
	}
}

// TODO: "mm_struct" with its record,
// mmap_init and the namespace-set cache; memory-cgroup accounting of the
// objects with memory control.
extern "C" void proc_caches_init(void)
{
	nsproxy_cache_init();
#if defined(__arm__)
	mm_cachep = kmem_cache_create("mm_struct", sizeof(struct mm_struct), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
#endif
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand_struct), 0,
					   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_TYPESAFE_BY_RCU | SLAB_ACCOUNT,
					   sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_struct), 0,
					  SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	fs_cachep = kmem_cache_create("fs_cache", sizeof(struct fs_struct), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	files_cachep = kmem_cache_create("files_cache", sizeof(struct files_struct), 0,
					 SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct), 0,
					   SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

extern "C" int fork_flags_check(u64 clone_flags)
{
	if ((clone_flags & (CLONE_NEW_MOUNT_NS | CLONE_SHARE_FS)) == (CLONE_NEW_MOUNT_NS | CLONE_SHARE_FS))
		return -EINVAL;
	if ((clone_flags & (CLONE_NEW_USER_NS | CLONE_SHARE_FS)) == (CLONE_NEW_USER_NS | CLONE_SHARE_FS))
		return -EINVAL;
	if ((clone_flags & CLONE_NEW_USER_NS) && !unprivileged_userns_clone &&
	    !ns_capable(&init_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	// Threads share handlers, and handlers only make sense with the memory.
	if ((clone_flags & CLONE_SAME_GROUP) && !(clone_flags & CLONE_SHARE_SIGHAND))
		return -EINVAL;
	if ((clone_flags & CLONE_SHARE_SIGHAND) && !(clone_flags & CLONE_SHARE_VM))
		return -EINVAL;
	// Siblings of a namespace's init could never be reaped.
	if ((clone_flags & CLONE_SAME_PARENT) && (current->signal->flags & SIGNAL_UNKILLABLE))
		return -EINVAL;
	if ((clone_flags & CLONE_SAME_GROUP) && (clone_flags & (CLONE_NEW_USER_NS | CLONE_NEW_PID_NS)))
		return -EINVAL;
	// A thread would land in the namespace meant for the children.
	if ((clone_flags & CLONE_SAME_GROUP) && current->nsproxy &&
	    task_active_pid_ns(current) != current->nsproxy->pid_ns_for_children)
		return -EINVAL;
	if ((clone_flags & CLONE_RETURN_PIDFD) && (clone_flags & (CLONE_LEGACY_IGNORED | CLONE_SAME_GROUP)))
		return -EINVAL;
	return 0;
}

// The end of user space: a clone3 stack lies below it.
constexpr unsigned long USER_SPACE_END = 0xbf000000UL;

extern "C" int copy_clone_args_from_user(struct kernel_clone_args *kargs, struct clone_args __user *uargs,
					 size_t usize)
{
	struct clone_args args = {};
	pid_t *kset_tid = kargs->set_tid;

	if (usize > PAGE_SIZE)
		return -E2BIG;
	if (usize < CLONE_ARGS_SIZE_VER0)
		return -EINVAL;
	if (usize > sizeof(args)) {
		// A newer caller's fields must be unused.
		int ret = check_zeroed_user((const char __user *)uargs + sizeof(args), usize - sizeof(args));
		if (ret < 0)
			return ret;
		if (!ret)
			return -E2BIG;
	}
	if (copy_from_user(&args, uargs, usize < sizeof(args) ? usize : sizeof(args)))
		return -EFAULT;
	if (args.set_tid_size > MAX_PID_NS_LEVEL)
		return -EINVAL;
	if (!args.set_tid != !args.set_tid_size)
		return -EINVAL;
	if (args.exit_signal & ~CLONE_EXIT_SIGNAL_MASK || args.exit_signal > _NSIG)
		return -EINVAL;
	if ((args.flags & CLONE_TO_CGROUP) && (args.cgroup > 0x7fffffff || usize < CLONE_ARGS_SIZE_VER2))
		return -EINVAL;

	*kargs = {};
	kargs->flags = args.flags;
	kargs->pidfd = (int __user *)(uintptr_t)(u32)args.pidfd;
	kargs->child_tid = (int __user *)(uintptr_t)(u32)args.child_tid;
	kargs->parent_tid = (int __user *)(uintptr_t)(u32)args.parent_tid;
	kargs->exit_signal = (int)args.exit_signal;
	kargs->stack = (u32)args.stack;
	kargs->stack_size = (u32)args.stack_size;
	kargs->tls = (u32)args.tls;
	kargs->set_tid_size = (size_t)args.set_tid_size;
	kargs->cgroup = (int)args.cgroup;
	if (args.set_tid) {
		if (copy_from_user(kset_tid, (const void __user *)(uintptr_t)(u32)args.set_tid,
				   kargs->set_tid_size * sizeof(pid_t)))
			return -EFAULT;
		kargs->set_tid = kset_tid;
	}
	return 0;
}

extern "C" bool clone3_args_valid(struct kernel_clone_args *kargs)
{
	// Only the two clone3 bits above the legacy word; none of the
	// legacy exit-signal byte but the time-namespace bit.
	if (kargs->flags & ~(0xffffffffULL | CLONE_PRIVATE_SIGHAND | CLONE_TO_CGROUP))
		return false;
	if (kargs->flags & (CLONE_LEGACY_IGNORED | (CLONE_EXIT_SIGNAL_MASK & ~CLONE_NEW_TIME_NS)))
		return false;
	if ((kargs->flags & (CLONE_SHARE_SIGHAND | CLONE_PRIVATE_SIGHAND)) ==
	    (CLONE_SHARE_SIGHAND | CLONE_PRIVATE_SIGHAND))
		return false;
	if ((kargs->flags & (CLONE_SAME_GROUP | CLONE_SAME_PARENT)) && kargs->exit_signal)
		return false;
	if (!kargs->stack)
		return !kargs->stack_size;
	if (!kargs->stack_size)
		return false;
	if (kargs->stack_size > USER_SPACE_END || kargs->stack > USER_SPACE_END - kargs->stack_size)
		return false;
	// The stack grows down from its top.
	kargs->stack += kargs->stack_size;
	return true;
}

namespace {
// The only thread, and nobody else uses the memory.
bool current_is_single_threaded(void)
{
	struct mm_struct *mm = current->mm;

	if (!thread_group_empty(current))
		return false;
	return !mm || atomic_read(&mm->mm_users) == 1;
}

// Separating threads, handlers or memory is refused unless nothing is shared.
int check_unshare_flags(unsigned long unshare_flags)
{
	constexpr unsigned long allowed = CLONE_NEW_TIME_NS | CLONE_SHARE_VM | CLONE_SHARE_FS | CLONE_SHARE_FILES |
					  CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP | CLONE_NEW_MOUNT_NS |
					  CLONE_SHARE_SEMUNDO | CLONE_NEW_CGROUP_NS | CLONE_NEW_UTS_NS |
					  CLONE_NEW_IPC_NS | CLONE_NEW_USER_NS | CLONE_NEW_PID_NS | CLONE_NEW_NET_NS;

	if (unshare_flags & ~allowed)
		return -EINVAL;
	if ((unshare_flags & (CLONE_SAME_GROUP | CLONE_SHARE_SIGHAND | CLONE_SHARE_VM)) &&
	    !thread_group_empty(current))
		return -EINVAL;
	if ((unshare_flags & (CLONE_SHARE_SIGHAND | CLONE_SHARE_VM)) &&
	    refcount_read(&current->sighand->count) > 1)
		return -EINVAL;
	if ((unshare_flags & CLONE_SHARE_VM) && !current_is_single_threaded())
		return -EINVAL;
	return 0;
}
} // namespace

/*
 * TODO: System V semaphore undo and perf's namespace report come with
 * their subsystems.
 */
extern "C" int ksys_unshare(unsigned long unshare_flags)
{
	struct files_struct *newf = nullptr;
	struct nsproxy *new_nsproxy = nullptr;
	struct cred *new_cred = nullptr;
	int err;

	// Implied flags, each depending on the ones before.
	if (unshare_flags & CLONE_NEW_USER_NS)
		unshare_flags |= CLONE_SAME_GROUP | CLONE_SHARE_FS;
	if (unshare_flags & CLONE_SHARE_VM)
		unshare_flags |= CLONE_SHARE_SIGHAND;
	if (unshare_flags & CLONE_SHARE_SIGHAND)
		unshare_flags |= CLONE_SAME_GROUP;
	if (unshare_flags & CLONE_NEW_MOUNT_NS)
		unshare_flags |= CLONE_SHARE_FS;

	if ((unshare_flags & CLONE_NEW_USER_NS) && !unprivileged_userns_clone &&
	    !ns_capable(&init_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	err = check_unshare_flags(unshare_flags);
	if (err)
		return err;
	// A shared descriptor table is copied first; it is installed last.
	if ((unshare_flags & CLONE_SHARE_FILES) && current->files && atomic_read(&current->files->count) > 1) {
		newf = dup_fd(current->files, nullptr);
		if (IS_ERR(newf))
			return (int)PTR_ERR(newf);
	}
	// A new mount namespace moves the root and working directory: the
	// record must be the caller's own first.
	if ((unshare_flags & CLONE_SHARE_FS) && current->fs && READ_ONCE(current->fs->users) > 1) {
		err = unshare_fs_struct();
		if (err)
			goto out_files;
	}
	err = unshare_userns(unshare_flags, &new_cred);
	if (err)
		goto out_files;
	err = unshare_nsproxy_namespaces(unshare_flags, &new_nsproxy, new_cred, nullptr);
	if (err)
		goto out_cred;
	if (new_cred) {
		err = set_cred_ucounts(new_cred);
		if (err)
			goto out_nsproxy;
	}
	// Nothing below fails.
	if (new_nsproxy) {
		switch_task_namespaces(current, new_nsproxy);
		new_nsproxy = nullptr;
	}
	if (newf) {
		struct files_struct *oldf;

		spin_lock(&current->alloc_lock);
		oldf = current->files;
		current->files = newf;
		spin_unlock(&current->alloc_lock);
		newf = oldf;
	}
	if (new_cred) {
		commit_creds(new_cred);
		new_cred = nullptr;
	}
out_nsproxy:
	if (new_nsproxy)
		free_nsproxy(new_nsproxy);
out_cred:
	if (new_cred)
		put_cred(new_cred);
out_files:
	if (newf)
		put_files_struct(newf);
	return err;
}

// An execution keeps no descriptor table shared with another process.
extern "C" int unshare_files(void)
{
	struct files_struct *newf, *oldf = current->files;

	if (!oldf || atomic_read(&oldf->count) == 1)
		return 0;
	newf = dup_fd(oldf, nullptr);
	if (IS_ERR(newf))
		return (int)PTR_ERR(newf);
	spin_lock(&current->alloc_lock);
	current->files = newf;
	spin_unlock(&current->alloc_lock);
	put_files_struct(oldf);
	return 0;
}

// The handler tables' cache, for an execution that stops sharing one.
extern "C" struct kmem_cache *sighand_cache(void) { return sighand_cachep; }

extern "C" long sys_unshare(unsigned long unshare_flags)
{
	return ksys_unshare((u32)unshare_flags);
}

#if defined(__arm__)
#include <asm/processor.h>

namespace {
// Threads share the table; a new process gets a copy.
int copy_files(u64 clone_flags, struct task_struct *tsk)
{
	struct files_struct *oldf = current->files, *newf;

	tsk->files = nullptr;
	if (!oldf)
		return 0;
	if (clone_flags & CLONE_SHARE_FILES) {
		atomic_inc(&oldf->count);
		tsk->files = oldf;
		return 0;
	}
	newf = dup_fd(oldf, nullptr);
	if (IS_ERR(newf))
		return (int)PTR_ERR(newf);
	tsk->files = newf;
	return 0;
}

// Threads share the record; a new process gets a copy.
int copy_fs(u64 clone_flags, struct task_struct *tsk)
{
	struct fs_struct *fs = current->fs;

	tsk->fs = nullptr;
	if (!fs)
		return 0;
	if (clone_flags & CLONE_SHARE_FS) {
		Guard<spinlock_t> guard(&fs->lock);
		// A program being executed by a sharer must not gain a new one.
		if (fs->in_exec)
			return -EAGAIN;
		fs->users++;
		tsk->fs = fs;
		return 0;
	}
	tsk->fs = copy_fs_struct(fs);
	return tsk->fs ? 0 : -ENOMEM;
}

// TODO: I/O contexts come with the block layer's I/O priorities.
int copy_io(u64 clone_flags, struct task_struct *tsk)
{
	(void)clone_flags;
	(void)tsk;
	return 0;
}

int copy_sighand(u64 clone_flags, struct task_struct *tsk)
{
	struct sighand_struct *sig;

	if (clone_flags & CLONE_SHARE_SIGHAND) {
		refcount_inc(&current->sighand->count);
		return 0;
	}
	sig = (struct sighand_struct *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	RCU_INIT_POINTER(tsk->sighand, sig);
	if (!sig)
		return -ENOMEM;
	refcount_set(&sig->count, 1);
	// A concurrent sigaction is seen whole or not at all.
	Guard<spinlock_t> guard(&current->sighand->siglock);
	memcpy(sig->action, current->sighand->action, sizeof(sig->action));
	return 0;
}

// A new process's signal record: the creator's limits, its own counts.
int copy_signal(u64 clone_flags, struct task_struct *tsk)
{
	if (clone_flags & CLONE_SAME_GROUP)
		return 0;
	auto *sig = (struct signal_struct *)kmem_cache_zalloc(signal_cachep, GFP_KERNEL);
	tsk->signal = sig;
	if (!sig)
		return -ENOMEM;
	sig->nr_threads = 1;
	sig->quick_threads = 1;
	atomic_set(&sig->live, 1);
	refcount_set(&sig->sigcnt, 1);
	// The thread list of one: this task.
	sig->thread_head = LIST_HEAD_INIT(tsk->thread_node);
	tsk->thread_node = LIST_HEAD_INIT(sig->thread_head);
	init_waitqueue_head(&sig->wait_chldexit);
	sig->curr_target = tsk;
	INIT_LIST_HEAD(&sig->shared_pending.list);
	sigemptyset(&sig->shared_pending.signal);
	INIT_HLIST_HEAD(&sig->multiprocess);
	seqlock_init(&sig->stats_lock);
	prev_cputime_init(&sig->prev_cputime);
	INIT_LIST_HEAD(&sig->posix_timers);
	// TODO: the expiry function it_real_fn and the group CPU timers come
	// with interval timers; until then the timer is never started.
	hrtimer_init(&sig->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	{
		Guard<spinlock_t> guard(&current->group_leader->alloc_lock);
		memcpy(sig->rlim, current->signal->rlim, sizeof(sig->rlim));
	}
	// TODO: tty_audit_fork and the autogroup with their subsystems.
	sig->oom_score_adj = current->signal->oom_score_adj;
	sig->oom_score_adj_min = current->signal->oom_score_adj_min;
	mutex_init(&sig->cred_guard_mutex);
	init_rwsem(&sig->exec_update_lock);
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

// Address spaces.
extern "C" {
unsigned long default_dump_filter = MMF_DUMP_FILTER_DEFAULT;
}

extern "C" int coredump_filter_setup(char *s)
{
	default_dump_filter = (simple_strtoul(s, nullptr, 0) << 2) & 0x7fc;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

namespace {
// The first-level table, with the kernel's entries copied in.
int mm_alloc_pgd(struct mm_struct *mm)
{
	mm->pgd = pgd_alloc(mm);
	return mm->pgd ? 0 : -ENOMEM;
}

void mm_free_pgd(struct mm_struct *mm)
{
	pgd_free(mm, mm->pgd);
	mm->pgd = nullptr;
}

constexpr const char *resident_page_types[NR_MM_COUNTERS] = { "MM_FILEPAGES", "MM_ANONPAGES", "MM_SWAPENTS",
							       "MM_SHMEMPAGES" };

void check_mm(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = atomic_long_read(&mm->rss_stat[i]);

		if (unlikely(x))
			pr_alert("BUG: Bad rss-counter state mm:%p type:%s val:%ld\n", mm, resident_page_types[i], x);
	}
	if (atomic_long_read(&mm->pgtables_bytes))
		pr_alert("BUG: non-zero pgtables_bytes on freeing mm: %ld\n", atomic_long_read(&mm->pgtables_bytes));
}

} // namespace

// A file's writers and executors: negative counts are denials of writing.
extern "C" int deny_write_access(struct file *file)
{
	atomic_t *count = &file_inode(file)->i_writecount;
	int v = atomic_read(count);

	do {
		if (v > 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(count, &v, v - 1));
	return 0;
}

extern "C" void allow_write_access(struct file *file) { atomic_inc(&file_inode(file)->i_writecount); }

namespace {

void __mmput(struct mm_struct *mm)
{
	// TODO: uprobes, AIO contexts and KSM with their subsystems.
	exit_mmap(mm);
	(void)set_mm_exe_file(mm, nullptr);
	// TODO: the swap-off list with swapping; binfmt module pins with modules.
	mmdrop(mm);
}

bool dup_exe_file_warned;

int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm)
{
	struct vm_area_struct *mpnt, *tmp;
	void *entry;
	int retval;
	MA_STATE(old_mas, &oldmm->mm_mt, 0, 0);
	MA_STATE(mas, &mm->mm_mt, 0, 0);

	// TODO: the uprobes duplication section with uprobes.
	if (down_write_killable(&oldmm->mmap_lock))
		return -EINTR;
	// TODO: flush_cache_dup_mm with the cache maintenance of user mappings.
	down_write(&mm->mmap_lock);

	// Every address space that names the file denies writing once.
	struct file *exe_file = rcu_dereference_raw(oldmm->exe_file);
	RCU_INIT_POINTER(mm->exe_file, exe_file);
	if (exe_file) {
		get_file(exe_file);
		if (deny_write_access(exe_file) && !dup_exe_file_warned) {
			dup_exe_file_warned = true;
			pr_warn("deny_write_access() failed in %s\n", "dup_mm_exe_file");
		}
	}
	mm->total_vm = oldmm->total_vm;
	mm->data_vm = oldmm->data_vm;
	mm->exec_vm = oldmm->exec_vm;
	mm->stack_vm = oldmm->stack_vm;

	retval = mas_expected_entries(&mas, oldmm->map_count);
	if (retval)
		goto out;
	mt_clear_in_rcu(&mm->mm_mt);
	mas_for_each(&old_mas, entry, ULONG_MAX) {
		mpnt = (struct vm_area_struct *)entry;
		if (mpnt->vm_flags & VM_DONTCOPY) {
			long pages = -(long)vma_pages(mpnt);

			mm->total_vm += pages;
			if ((mpnt->vm_flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE)
				mm->data_vm += pages;
			else if ((mpnt->vm_flags & (VM_EXEC | VM_WRITE)) == VM_EXEC)
				mm->exec_vm += pages;
			else if (mpnt->vm_flags & VM_GROWSDOWN)
				mm->stack_vm += pages;
			continue;
		}
		if (fatal_signal_pending(current)) {
			retval = -EINTR;
			break;
		}
		// The child's copy is charged too: its teardown returns the charge.
		unsigned long charge = 0;
		if (mpnt->vm_flags & VM_ACCOUNT) {
			if (security_vm_enough_memory_mm(oldmm, (long)vma_pages(mpnt))) {
				retval = -ENOMEM;
				break;
			}
			charge = vma_pages(mpnt);
		}
		tmp = vm_area_dup(mpnt);
		if (!tmp) {
			vm_unacct_memory((long)charge);
			retval = -ENOMEM;
			break;
		}
		tmp->vm_mm = mm;
		tmp->vm_userfaultfd_ctx = {};
		if (tmp->vm_flags & VM_WIPEONFORK) {
			// Starts empty and is faulted in afresh.
			tmp->anon_vma = nullptr;
		} else if (anon_vma_fork(tmp, mpnt)) {
			vm_area_free(tmp);
			vm_unacct_memory((long)charge);
			retval = -ENOMEM;
			break;
		}
		tmp->vm_flags &= ~(VM_LOCKED | VM_LOCKONFAULT);
		struct file *file = tmp->vm_file;
		if (file) {
			struct address_space *mapping = file->f_mapping;

			get_file(file);
			down_write(&mapping->i_mmap_rwsem);
			if ((tmp->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
				atomic_inc(&mapping->i_mmap_writable);
			// Right after the parent's: a walk sees the child's copy later.
			vma_interval_tree_insert_after(tmp, mpnt, &mapping->i_mmap);
			up_write(&mapping->i_mmap_rwsem);
		}
		mas.index = tmp->vm_start;
		mas.last = tmp->vm_end - 1;
		mas_store(&mas, tmp);
		if (mas_is_err(&mas)) {
			unlink_anon_vmas(tmp);
			if (file) {
				unlink_file_vma(tmp);
				fput(file);
			}
			vm_area_free(tmp);
			vm_unacct_memory((long)charge);
			retval = -ENOMEM;
			break;
		}
		mm->map_count++;
		if (!(tmp->vm_flags & VM_WIPEONFORK))
			retval = copy_page_range(tmp, mpnt);
		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
		// The partial copy stays in the tree: tearing the child down frees it.
		if (retval)
			break;
	}
	mas_destroy(&mas);
	if (!retval)
		mt_set_in_rcu(&mm->mm_mt);
out:
	up_write(&mm->mmap_lock);
	// The parent's private entries became read-only.
	flush_tlb_mm(oldmm);
	up_write(&oldmm->mmap_lock);
	return retval;
}

// Copied from parent or made for exec: the fields of a new address space.
void mm_init_fields(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns)
{
	mt_init_flags(&mm->mm_mt, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU | MT_FLAGS_LOCK_EXTERN);
	mm->mm_mt.ma_external_lock = &mm->mmap_lock;
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	init_rwsem(&mm->mmap_lock);
	INIT_LIST_HEAD(&mm->mmlist);
	atomic_long_set(&mm->pgtables_bytes, 0);
	mm->map_count = 0;
	mm->locked_vm = 0;
	atomic_long_set(&mm->pinned_vm, 0);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		atomic_long_set(&mm->rss_stat[i], 0);
	spin_lock_init(&mm->page_table_lock);
	spin_lock_init(&mm->arg_lock);
	mm->owner = p;
	RCU_INIT_POINTER(mm->exe_file, nullptr);
	atomic_set(&mm->tlb_flush_pending, 0);
	if (current->mm) {
		mm->flags = current->mm->flags & MMF_INIT_MASK;
		mm->def_flags = current->mm->def_flags & VM_NOHUGEPAGE;
	} else {
		mm->flags = default_dump_filter;
		mm->def_flags = 0;
	}
	mm->user_ns = get_user_ns(user_ns);
}

int copy_mm(u64 clone_flags, struct task_struct *tsk)
{
	struct mm_struct *mm, *oldmm = current->mm;

	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;
	// A kernel thread has none, and so has its child.
	if (!oldmm)
		return 0;
	if (clone_flags & CLONE_SHARE_VM) {
		mmget(oldmm);
		mm = oldmm;
	} else {
		mm = dup_mm(tsk, oldmm);
		if (!mm)
			return -ENOMEM;
	}
	tsk->mm = mm;
	tsk->active_mm = mm;
	return 0;
}

void complete_vfork_done(struct task_struct *tsk)
{
	struct completion *vfork;

	Guard<spinlock_t> guard(&tsk->alloc_lock);
	vfork = tsk->vfork_done;
	if (likely(vfork)) {
		tsk->vfork_done = nullptr;
		complete(vfork);
	}
}
} // namespace

extern "C" struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns)
{
	mm_init_fields(mm, p, user_ns);
	if (mm_alloc_pgd(mm)) {
		put_user_ns(mm->user_ns);
		kmem_cache_free(mm_cachep, mm);
		return nullptr;
	}
	return mm;
}

extern "C" struct mm_struct *mm_alloc(void)
{
	auto *mm = (struct mm_struct *)kmem_cache_zalloc(mm_cachep, GFP_KERNEL);

	if (!mm)
		return nullptr;
	return mm_init(mm, current, current_user_ns());
}

extern "C" void __mmdrop(struct mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
	WARN_ON_ONCE(mm == current->mm);
	WARN_ON_ONCE(mm == current->active_mm);
	mm_free_pgd(mm);
	check_mm(mm);
	put_user_ns(mm->user_ns);
	kmem_cache_free(mm_cachep, mm);
}

extern "C" void mmput(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_users))
		__mmput(mm);
}

extern "C" struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm;
	Guard<spinlock_t> guard(&task->alloc_lock);

	mm = task->mm;
	if (mm) {
		if (task->flags & TASKF_KTHREAD)
			mm = nullptr;
		else
			mmget(mm);
	}
	return mm;
}

extern "C" struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm)
{
	auto *mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);

	if (!mm)
		return nullptr;
	memcpy(mm, oldmm, sizeof(*mm));
	if (!mm_init(mm, tsk, mm->user_ns))
		return nullptr;
	// Any failure, an interrupted wait included, reads as a lack of memory.
	if (dup_mmap(mm, oldmm)) {
		mm->binfmt = nullptr;
		mm->owner = nullptr;
		mmput(mm);
		return nullptr;
	}
	unsigned long rss = 0;
	for (int i : { MM_FILEPAGES, MM_ANONPAGES, MM_SHMEMPAGES }) {
		long v = atomic_long_read(&mm->rss_stat[i]);
		rss += v > 0 ? (unsigned long)v : 0;
	}
	mm->hiwater_rss = rss;
	mm->hiwater_vm = mm->total_vm;
	// TODO: pin the loader's module with modules.
	return mm;
}

extern "C" void mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	// TODO: the uprobes task record with uprobes.
	if (tsk->clear_child_tid) {
		// Only another user of the memory can be waiting on it.
		if (atomic_read(&mm->mm_users) > 1) {
			int zero = 0;
			(void)copy_to_user(tsk->clear_child_tid, &zero, sizeof(zero));
			// TODO: the shared futex wake of one waiter with futexes.
		}
		tsk->clear_child_tid = nullptr;
	}
	if (tsk->vfork_done)
		complete_vfork_done(tsk);
}

// TODO: robust futex lists (exit) and futex exec clean-up with futexes.
extern "C" void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm) { mm_release(tsk, mm); }

extern "C" void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm) { mm_release(tsk, mm); }

extern "C" int set_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file)
{
	struct file *old_exe_file = rcu_dereference_raw(mm->exe_file);

	if (new_exe_file) {
		if (deny_write_access(new_exe_file))
			return -EACCES;
		get_file(new_exe_file);
	}
	rcu_assign_pointer(mm->exe_file, new_exe_file);
	if (old_exe_file) {
		allow_write_access(old_exe_file);
		fput(old_exe_file);
	}
	return 0;
}

extern "C" struct file *get_mm_exe_file(struct mm_struct *mm)
{
	struct file *exe_file;

	rcu_read_lock();
	exe_file = rcu_dereference(mm->exe_file);
	if (exe_file && !atomic_long_inc_not_zero(&exe_file->f_count))
		exe_file = nullptr;
	rcu_read_unlock();
	return exe_file;
}

extern "C" struct file *get_task_exe_file(struct task_struct *task)
{
	Guard<spinlock_t> guard(&task->alloc_lock);
	struct mm_struct *mm = task->mm;

	if (!mm || (task->flags & TASKF_KTHREAD))
		return nullptr;
	return get_mm_exe_file(mm);
}

namespace {
// Injected failures of the test image: the error for this step, or 0.
inline int fork_fault(enum fork_step step)
{
	return ktest_fork_fault ? ktest_fork_fault(step) : 0;
}

void remove_delayed(struct multiprocess_signals *delayed)
{
	Guard<spinlock_t> guard(&current->sighand->siglock);
	if (!hlist_unhashed(&delayed->node))
		hlist_del_init(&delayed->node);
}
} // namespace

/*
 * TODO: ptrace links, seccomp, cgroups,
 * perf, audit, security modules and System V semaphores are left out until
 * their subsystems exist.
 */
extern "C" struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	struct multiprocess_signals delayed;
	struct task_struct *p;
	struct file *pidfile = nullptr;
	int pidfd = -1;
	int ret;

	ret = fork_flags_check(clone_flags);
	if (ret)
		return (struct task_struct *)ERR_PTR(ret);

	// Signals sent to many processes during the fork reach the child too.
	sigemptyset(&delayed.signal);
	INIT_HLIST_NODE(&delayed.node);
	{
		Guard<spinlock_t> guard(&current->sighand->siglock);
		if (!(clone_flags & CLONE_SAME_GROUP))
			hlist_add_head(&delayed.node, &current->signal->multiprocess);
		recalc_sigpending();
	}
	ret = -ERESTARTNOINTR;
	if (signal_pending(current))
		goto fork_out;

	ret = -ENOMEM;
	p = dup_task_struct(current, node);
	if (!p || (ret = fork_fault(FORK_STEP_DUP))) {
		if (p)
			bad_fork_free(p);
		goto fork_out;
	}
	p->flags &= ~TASKF_KTHREAD;
	p->nameidata = nullptr;
	if (args->kthread)
		p->flags |= TASKF_KTHREAD;
	if (args->io_thread) {
		p->flags |= TASKF_IO_WORKER;
		sigfillset(&p->blocked);
		sigdelsetmask(&p->blocked, sigmask(SIGKILL) | sigmask(SIGSTOP));
	}
	p->set_child_tid = (clone_flags & CLONE_SET_CHILD_TID) ? args->child_tid : nullptr;
	p->clear_child_tid = (clone_flags & CLONE_CLEAR_CHILD_TID) ? args->child_tid : nullptr;
	raw_spin_lock_init(&p->pi_lock);
	p->pi_waiters = RB_ROOT_CACHED;
	p->pi_top_task = nullptr;
	p->pi_blocked_on = nullptr;
	// Pending work of the creator is not the child's.
	p->thread_info.flags &= ~(_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL | _TIF_NOTIFY_RESUME);

	ret = copy_creds(p, clone_flags);
	if (ret < 0)
		goto bad_fork_free;
	if ((ret = fork_fault(FORK_STEP_CREDS)))
		goto bad_fork_cleanup_count;
	ret = -EAGAIN;
	if (is_rlimit_overlimit(task_ucounts(p), UCOUNT_RLIMIT_NPROC, task_rlimit(current, RLIMIT_NPROC))) {
		if (p->real_cred->user != &root_user && !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN))
			goto bad_fork_cleanup_count;
	}
	current->flags &= ~TASKF_NPROC_EXCEEDED;
	// Unlocked: it only stops runaway forking.
	if (READ_ONCE(nr_threads) >= max_threads)
		goto bad_fork_cleanup_count;

	p->flags &= ~(TASKF_SUPERPRIV | TASKF_WQ_WORKER | TASKF_IDLE | TASKF_NO_SETAFFINITY | TASKF_EXITING);
	p->flags |= TASKF_FORKNOEXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	INIT_LIST_HEAD(&p->pending.list);
	sigemptyset(&p->pending.signal);
	p->utime = p->stime = p->gtime = 0;
	prev_cputime_init(&p->prev_cputime);
	p->default_timer_slack_ns = current->timer_slack_ns;
	p->ioac = {};
	// Sections the creator is in (bottom halves off, pinned to its CPU by
	// a sleeping lock) do not carry over.
	p->softirq_disable_cnt = 0;
	p->softirq_lock_held = false;
	p->migration_disabled = 0;
	p->exit_state = 0;
	p->exit_code = 0;

	if (args->kthread && (!set_kthread_struct(p) || fork_fault(FORK_STEP_KTHREAD))) {
		ret = -EAGAIN;
		goto bad_fork_cleanup_delayacct;
	}
	ret = sched_fork((unsigned long)clone_flags, p);
	if (ret || (ret = fork_fault(FORK_STEP_SCHED)))
		goto bad_fork_cleanup_delayacct;

	ret = copy_files(clone_flags, p);
	if (ret || (ret = fork_fault(FORK_STEP_FILES)))
		goto bad_fork_cleanup_semundo;
	ret = copy_fs(clone_flags, p);
	if (ret || (ret = fork_fault(FORK_STEP_FS)))
		goto bad_fork_cleanup_fs;
	ret = copy_sighand(clone_flags, p);
	if (ret || (ret = fork_fault(FORK_STEP_SIGHAND)))
		goto bad_fork_cleanup_sighand;
	ret = copy_signal(clone_flags, p);
	if (ret || (ret = fork_fault(FORK_STEP_SIGNAL)))
		goto bad_fork_cleanup_signal;
	ret = copy_mm(clone_flags, p);
	if (ret || (ret = fork_fault(FORK_STEP_MM)))
		goto bad_fork_cleanup_mm;
	ret = copy_namespaces(clone_flags, p);
	if (ret)
		goto bad_fork_cleanup_mm;
	if ((ret = fork_fault(FORK_STEP_NAMESPACES)))
		goto bad_fork_cleanup_namespaces;
	ret = copy_io(clone_flags, p);
	if (ret || (ret = fork_fault(FORK_STEP_IO)))
		goto bad_fork_cleanup_io;
	if (!args->idle) {
		ret = copy_thread(p, args);
		if (ret)
			goto bad_fork_cleanup_io;
	}
	if ((ret = fork_fault(FORK_STEP_THREAD)))
		goto bad_fork_cleanup_thread;

	if (pid != &init_struct_pid) {
		pid = alloc_pid(p->nsproxy->pid_ns_for_children, args->set_tid, args->set_tid_size);
		if (IS_ERR(pid)) {
			ret = (int)PTR_ERR(pid);
			goto bad_fork_cleanup_thread;
		}
		if ((ret = fork_fault(FORK_STEP_PID)))
			goto bad_fork_free_pid;
	}

	// The pidfd is made after the descriptor table was copied, so the
	// child never has it; it is installed once the child is visible.
	if (clone_flags & CLONE_RETURN_PIDFD) {
		ret = __pidfd_prepare(pid, O_RDWR | OF_CLOEXEC, &pidfile);
		if (ret < 0)
			goto bad_fork_free_pid;
		pidfd = ret;
		if (copy_to_user(args->pidfd, &pidfd, sizeof(pidfd))) {
			ret = -EFAULT;
			goto bad_fork_put_pidfd;
		}
	}

	INIT_LIST_HEAD(&p->pi_state_list);
	p->pi_state_cache = nullptr;
	mutex_init(&p->futex_exit_mutex);
	p->futex_state = 0;
	// A process sharing the memory must not use the creator's stack.
	if ((clone_flags & (CLONE_SHARE_VM | CLONE_WAIT_CHILD_MM)) == CLONE_SHARE_VM) {
		p->sas_ss_sp = 0;
		p->sas_ss_size = 0;
		p->sas_ss_flags = SS_DISABLE;
	}
	p->pid = pid_nr(pid);
	if (clone_flags & CLONE_SAME_GROUP) {
		p->group_leader = current->group_leader;
		p->tgid = current->tgid;
	} else {
		p->group_leader = p;
		p->tgid = p->pid;
	}
	p->pdeath_signal = 0;
	INIT_LIST_HEAD(&p->thread_group);
	p->task_works = nullptr;

	// The child's task group and its class's fork placement.
	sched_cgroup_fork(p, args);
	{
		Guard<spinlock_t> guard(&tasklist_lock);

		if (clone_flags & (CLONE_SAME_PARENT | CLONE_SAME_GROUP)) {
			p->real_parent = current->real_parent;
			p->exit_signal = (clone_flags & CLONE_SAME_GROUP) ? -1 : current->group_leader->exit_signal;
		} else {
			p->real_parent = current;
			p->exit_signal = args->exit_signal;
		}
		spin_lock(&current->sighand->siglock);
		if (pid != &init_struct_pid && !(READ_ONCE(ns_of_pid(pid)->pid_allocated) & PIDNS_ADDING))
			ret = -ENOMEM;
		else if (fatal_signal_pending(current))
			ret = -EINTR;
		else
			ret = fork_fault(FORK_STEP_VISIBLE);
		if (ret) {
			spin_unlock(&current->sighand->siglock);
			goto bad_fork_cancel_locked;
		}
		for (int type = 0; type < PIDTYPE_MAX; type++)
			p->pid_links[type] = {};
		if (p->pid) {
			INIT_LIST_HEAD(&p->ptraced);
			INIT_LIST_HEAD(&p->ptrace_entry);
			p->jobctl = 0;
			p->ptrace = 0;
			p->ptracer_cred = nullptr;
			p->parent = p->real_parent;
			init_task_pid(p, PIDTYPE_PID, pid);
			if (p->exit_signal >= 0) {
				init_task_pid(p, PIDTYPE_TGID, pid);
				init_task_pid(p, PIDTYPE_PGID, current->signal->pids[PIDTYPE_PGID]);
				init_task_pid(p, PIDTYPE_SID, current->signal->pids[PIDTYPE_SID]);
				if (pid->numbers[pid->level].nr == 1) {
					pid->numbers[pid->level].ns->child_reaper = p;
					p->signal->flags |= SIGNAL_UNKILLABLE;
				}
				p->signal->shared_pending.signal = delayed.signal;
				p->signal->tty = tty_kref_get(current->signal->tty);
				list_add_tail(&p->sibling, &p->real_parent->children);
				list_add_tail_rcu(&p->tasks, &init_task.tasks);
				attach_pid(p, PIDTYPE_TGID);
				attach_pid(p, PIDTYPE_PGID);
				attach_pid(p, PIDTYPE_SID);
				this_cpu_inc(process_counts);
			} else {
				current->signal->nr_threads++;
				current->signal->quick_threads++;
				atomic_inc(&current->signal->live);
				refcount_inc(&current->signal->sigcnt);
				task_join_group_stop(p);
				list_add_tail_rcu(&p->thread_group, &p->group_leader->thread_group);
				list_add_tail_rcu(&p->thread_node, &p->signal->thread_head);
			}
			attach_pid(p, PIDTYPE_PID);
			nr_threads++;
		}
		total_forks++;
		hlist_del_init(&delayed.node);
		spin_unlock(&current->sighand->siglock);
	}
	if (pidfile)
		fd_install((unsigned int)pidfd, pidfile);
	sched_post_fork(p);
	return p;

bad_fork_cancel_locked:
	// The task-list lock is dropped by its guard on the way here.
bad_fork_put_pidfd:
	if (pidfile) {
		fput(pidfile);
		put_unused_fd((unsigned int)pidfd);
	}
bad_fork_free_pid:
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_thread:
	// TODO: exit_thread with the architecture's thread state.
bad_fork_cleanup_io:
bad_fork_cleanup_namespaces:
	exit_task_namespaces(p);
bad_fork_cleanup_mm:
	if (p->mm) {
		if (p->mm->owner == p)
			p->mm->owner = nullptr;
		mmput(p->mm);
	}
bad_fork_cleanup_signal:
	if (!(clone_flags & CLONE_SAME_GROUP) && p->signal)
		free_signal_struct(p->signal);
bad_fork_cleanup_sighand:
	if (p->sighand)
		__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
	exit_fs(p);
	exit_files(p);
bad_fork_cleanup_semundo:
bad_fork_cleanup_delayacct:
	if (p->flags & TASKF_KTHREAD)
		free_kthread_struct(p);
	p->flags &= ~TASKF_KTHREAD;
bad_fork_cleanup_count:
	(void)dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
	exit_creds(p);
bad_fork_free:
	bad_fork_free(p);
fork_out:
	remove_delayed(&delayed);
	return (struct task_struct *)ERR_PTR(ret);
}

extern "C" int kernel_clone(struct kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	struct completion vfork;
	struct task_struct *p;
	struct pid *pid;
	int nr;

	// The legacy clone passes one address for both.
	if ((clone_flags & CLONE_RETURN_PIDFD) && (clone_flags & CLONE_SET_PARENT_TID) &&
	    args->parent_tid == args->pidfd)
		return -EINVAL;
	// TODO: ptrace events with tracing; nothing is traced yet.
	p = copy_process(nullptr, 0, NUMA_NO_NODE, args);
	// TODO: add_device_randomness with the entropy pool's device input.
	if (IS_ERR(p))
		return (int)PTR_ERR(p);
	// TODO: the sched_process_fork trace event with tracing.
	pid = get_task_pid(p, PIDTYPE_PID);
	nr = pid_vnr(pid);
	if (clone_flags & CLONE_SET_PARENT_TID)
		(void)copy_to_user(args->parent_tid, &nr, sizeof(nr));
	if (clone_flags & CLONE_WAIT_CHILD_MM) {
		p->vfork_done = &vfork;
		init_completion(&vfork);
		get_task_struct(p);
	}
	wake_up_new_task(p);
	if (clone_flags & CLONE_WAIT_CHILD_MM) {
		if (wait_for_completion_state(&vfork, TASK_STATE_KILLABLE | TASK_STATE_FREEZABLE)) {
			// The child must not complete a frame that is gone.
			Guard<spinlock_t> guard(&p->alloc_lock);
			p->vfork_done = nullptr;
		}
		put_task_struct(p);
	}
	put_pid(pid);
	return nr;
}

extern "C" int kernel_thread(int (*fn)(void *arg), void *arg, unsigned long flags)
{
	struct kernel_clone_args args = {};

	args.flags = ((u32)flags | CLONE_SHARE_VM | CLONE_NO_TRACE) & ~CLONE_EXIT_SIGNAL_MASK;
	args.exit_signal = (int)(flags & CLONE_EXIT_SIGNAL_MASK);
	args.fn = fn;
	args.fn_arg = arg;
	args.kthread = 1;
	return kernel_clone(&args);
}

extern "C" int user_mode_thread(int (*fn)(void *arg), void *arg, unsigned long flags)
{
	struct kernel_clone_args args = {};

	args.flags = ((u32)flags | CLONE_SHARE_VM | CLONE_NO_TRACE) & ~CLONE_EXIT_SIGNAL_MASK;
	args.exit_signal = (int)(flags & CLONE_EXIT_SIGNAL_MASK);
	args.fn = fn;
	args.fn_arg = arg;
	return kernel_clone(&args);
}

extern "C" struct task_struct *create_io_thread(int (*fn)(void *arg), void *arg, int node)
{
	struct kernel_clone_args args = {};

	args.flags = CLONE_SHARE_FS | CLONE_SHARE_FILES | CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP | CLONE_SHARE_IO |
		     CLONE_SHARE_VM | CLONE_NO_TRACE;
	args.exit_signal = 0;
	args.fn = fn;
	args.fn_arg = arg;
	args.io_thread = 1;
	return copy_process(nullptr, 0, node, &args);
}

static int idle_dummy(void *arg)
{
	(void)arg;
	return 0;
}

extern "C" struct task_struct *fork_idle(int cpu)
{
	struct kernel_clone_args args = {};

	args.flags = CLONE_SHARE_VM;
	args.fn = idle_dummy;
	args.kthread = 1;
	args.idle = 1;
	struct task_struct *task = copy_process(&init_struct_pid, 0, 0, &args);
	if (!IS_ERR(task)) {
		for (int type = 0; type < PIDTYPE_MAX; type++)
			task->pid_links[type] = {};
		task->thread_pid = &init_struct_pid;
		for (int type = PIDTYPE_TGID; type < PIDTYPE_MAX; type++)
			task->signal->pids[type] = &init_struct_pid;
		init_idle(task, cpu);
	}
	return task;
}

extern "C" long sys_fork(void)
{
	struct kernel_clone_args args = {};

	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}

extern "C" long sys_vfork(void)
{
	struct kernel_clone_args args = {};

	args.flags = CLONE_WAIT_CHILD_MM | CLONE_SHARE_VM;
	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}

extern "C" long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr,
			  unsigned long tls, int __user *child_tidptr)
{
	struct kernel_clone_args args = {};

	args.flags = (u32)clone_flags & ~CLONE_EXIT_SIGNAL_MASK;
	args.pidfd = parent_tidptr;
	args.child_tid = child_tidptr;
	args.parent_tid = parent_tidptr;
	args.exit_signal = (int)(clone_flags & CLONE_EXIT_SIGNAL_MASK);
	args.stack = newsp;
	args.tls = tls;
	return kernel_clone(&args);
}

extern "C" long sys_clone3(struct clone_args __user *uargs, size_t size)
{
	struct kernel_clone_args kargs;
	pid_t set_tid[MAX_PID_NS_LEVEL];
	int err;

	kargs.set_tid = set_tid;
	err = copy_clone_args_from_user(&kargs, uargs, size);
	if (err)
		return err;
	if (!clone3_args_valid(&kargs))
		return -EINVAL;
	return kernel_clone(&kargs);
}

extern "C" long sys_set_tid_address(int __user *tidptr)
{
	current->clear_child_tid = tidptr;
	return task_pid_vnr(current);
}
#endif

/*
 * Process file descriptors: an anonymous "[pidfd]" file holding a reference
 * to a pid. It polls readable once the pid's thread group has exited.
 */
namespace {
__poll_t pidfd_poll(struct file *file, struct poll_table_struct *pts)
{
	struct pid *pid = (struct pid *)file->private_data;

	poll_wait(file, &pid->wait_pidfd, pts);
	return thread_group_exited(pid) ? (EPOLLIN | EPOLLRDNORM) : 0;
}

int pidfd_release(struct inode *inode, struct file *file)
{
	(void)inode;
	struct pid *pid = (struct pid *)file->private_data;

	file->private_data = nullptr;
	put_pid(pid);
	return 0;
}

void pidfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct pid *pid = (struct pid *)f->private_data;
	// TODO: the PID namespace of the proc instance the fdinfo file is read
	// through; until procfs offers it, the reader's own.
	struct pid_namespace *ns = task_active_pid_ns(current);
	pid_t nr = -1;

	if (likely(pid_has_task(pid, PIDTYPE_PID)))
		nr = pid_nr_ns(pid, ns);
	seq_put_decimal_ll(m, "Pid:\t", nr);
	seq_put_decimal_ll(m, "\nNSpid:\t", nr);
	if (nr > 0) {
		// Then the number at each deeper level down to the pid's own.
		for (unsigned int i = ns->level + 1; i <= pid->level; i++)
			seq_put_decimal_ll(m, "\t", pid->numbers[i].nr);
	}
	seq_putc(m, '\n');
}
} // namespace

extern "C" {
constinit const struct file_operations pidfd_fops = {
	.poll = pidfd_poll,
	.release = pidfd_release,
	.show_fdinfo = pidfd_show_fdinfo,
};

struct pid *pidfd_pid(const struct file *file)
{
	if (file->f_op == &pidfd_fops)
		return (struct pid *)file->private_data;
	return (struct pid *)ERR_PTR(-EBADF);
}

int __pidfd_prepare(struct pid *pid, unsigned int flags, struct file **ret)
{
	if (flags & ~(OF_NONBLOCK | O_RDWR | OF_CLOEXEC))
		return -EINVAL;
	int pidfd = get_unused_fd_flags(O_RDWR | OF_CLOEXEC);
	if (pidfd < 0)
		return pidfd;
	struct file *file = anon_inode_getfile("[pidfd]", &pidfd_fops, pid, (int)(flags | O_RDWR | OF_CLOEXEC));
	if (IS_ERR(file)) {
		put_unused_fd((unsigned int)pidfd);
		return (int)PTR_ERR(file);
	}
	get_pid(pid);
	*ret = file;
	return pidfd;
}

int pidfd_prepare(struct pid *pid, unsigned int flags, struct file **ret)
{
	if (!pid || !pid_has_task(pid, PIDTYPE_TGID))
		return -EINVAL;
	return __pidfd_prepare(pid, flags, ret);
}
}
