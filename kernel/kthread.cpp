/*
 * Kernel threads. kthreadd makes every one of them on behalf of a
 * requester, so all start from the same clean context; the record of each
 * thread carries its stop and park requests. Kernel-thread workers run
 * queued work items in one thread.
 */
#include <telvo/mm.h>
#include <telvo/kthread.h>
#include <telvo/sched/syscalls.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/bitops.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>

extern "C" {
struct task_struct *kthreadd_task;
}

namespace {
// Pending requests, oldest first.
LIST_HEAD(kthread_create_list);
DEFINE_SPINLOCK(kthread_create_lock);

struct kthread *to_kthread(struct task_struct *k)
{
	WARN_ON(!(k->flags & TASKF_KTHREAD));
	return static_cast<struct kthread *>(k->worker_private);
}

// For tasks that may be no kernel thread at all.
struct kthread *__to_kthread(struct task_struct *p)
{
	void *kthread = p->worker_private;

	if (kthread && !(p->flags & TASKF_KTHREAD))
		kthread = nullptr;
	return static_cast<struct kthread *>(kthread);
}

struct cpumask one_cpu_mask(unsigned int cpu)
{
	struct cpumask mask = {};

	cpumask_set_cpu(cpu, &mask);
	return mask;
}

// TODO: the housekeeping mask of HK_TYPE_KTHREAD with CPU isolation.
const struct cpumask *kthread_housekeeping_mask(void) { return cpu_possible_mask; }

// Parked is a special state: a sleeping-lock wake-up must not undo it.
void set_special_state_parked(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&current->pi_lock, flags);
	WRITE_ONCE(current->__state, TASK_STATE_PARKED);
	raw_spin_unlock_irqrestore(&current->pi_lock, flags);
}

void __kthread_parkme(struct kthread *self)
{
	for (;;) {
		set_special_state_parked();
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;
		// Completing and sleeping without a preemption point between them
		// keeps kthread_park's wait_task_inactive short.
		preempt_disable();
		complete(&self->parked);
		schedule_preempt_disabled();
		preempt_enable();
	}
	__set_current_state(TASK_STATE_RUNNING);
}

void __kthread_bind(struct task_struct *p, unsigned int cpu, unsigned int state)
{
	struct cpumask mask = one_cpu_mask(cpu);

	__kthread_bind_mask(p, &mask, state);
}

// The first code of every kernel thread.
int kthread(void *_create)
{
	struct kthread_create_info *create = static_cast<struct kthread_create_info *>(_create);
	// The requester frees the request as soon as done is completed.
	int (*threadfn)(void *data) = create->threadfn;
	void *data = create->data;
	struct kthread *self = to_kthread(current);

	struct completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL);
	if (!done) {
		// The requester was killed and gave up.
		kfree(create);
		kthread_exit(-EINTR);
	}
	self->threadfn = threadfn;
	self->data = data;

	// kthreadd's own parameters may have been changed.
	struct sched_param param = { 0 };
	(void)sched_setscheduler_nocheck(current, SCHED_NORMAL, &param);
	(void)set_cpus_allowed_ptr(current, kthread_housekeeping_mask());

	__set_current_state(TASK_STATE_UNINTERRUPTIBLE);
	create->result = current;
	preempt_disable();
	complete(done);
	schedule_preempt_disabled();
	preempt_enable();

	int ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		// TODO: clear the inherited no-cgroup-migration bit with control groups.
		__kthread_parkme(self);
		ret = threadfn(data);
	}
	kthread_exit(ret);
}

void create_kthread(struct kthread_create_info *create)
{
	int pid = kernel_thread(kthread, create, CLONE_FS | CLONE_FILES | SIGCHLD);

	if (pid < 0) {
		struct completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL);

		if (!done) {
			// The requester was killed and gave up.
			kfree(create);
			return;
		}
		create->result = (struct task_struct *)ERR_PTR(pid);
		complete(done);
	}
}
} // namespace

extern "C" bool set_kthread_struct(struct task_struct *p)
{
	if (WARN_ON_ONCE(to_kthread(p)))
		return false;
	struct kthread *kthread = static_cast<struct kthread *>(kzalloc(sizeof(*kthread), GFP_KERNEL));
	if (!kthread)
		return false;
	init_completion(&kthread->exited);
	init_completion(&kthread->parked);
	p->vfork_done = &kthread->exited;
	p->worker_private = kthread;
	return true;
}

extern "C" void free_kthread_struct(struct task_struct *k)
{
	struct kthread *kthread = static_cast<struct kthread *>(k->worker_private);

	if (!kthread)
		return;
	WARN_ON_ONCE(kthread->blkcg_css);
	k->worker_private = nullptr;
	kfree(kthread->full_name);
	kfree(kthread);
}

// A single-node build has no preference.
extern "C" int tsk_fork_get_node(struct task_struct *tsk)
{
	(void)tsk;
	return NUMA_NO_NODE;
}

extern "C" void *kthread_data(struct task_struct *k) { return to_kthread(k)->data; }

// TODO: read through a fault-tolerant copy once kernel reads can fault.
extern "C" void *kthread_probe_data(struct task_struct *k)
{
	struct kthread *kthread = __to_kthread(k);

	return kthread ? READ_ONCE(kthread->data) : nullptr;
}

extern "C" void *kthread_func(struct task_struct *k)
{
	struct kthread *kthread = __to_kthread(k);

	return kthread ? (void *)kthread->threadfn : nullptr;
}

extern "C" void get_kthread_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	struct kthread *kthread = to_kthread(tsk);

	if (!kthread || !kthread->full_name) {
		(void)strscpy_pad(buf, tsk->comm, buf_size);
		return;
	}
	(void)strscpy_pad(buf, kthread->full_name, buf_size);
}

// Any task may ask (wait_woken does).
extern "C" bool kthread_should_stop(void)
{
	struct kthread *kthread = __to_kthread(current);

	return kthread && test_bit(KTHREAD_SHOULD_STOP, &kthread->flags);
}

extern "C" bool __kthread_should_park(struct task_struct *k)
{
	struct kthread *kthread = __to_kthread(k);

	return kthread && test_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
}

extern "C" bool kthread_should_park(void) { return __kthread_should_park(current); }

// TODO: enter the refrigerator when the freezer wants this task frozen.
extern "C" bool kthread_freezable_should_stop(bool *was_frozen)
{
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

extern "C" void kthread_parkme(void) { __kthread_parkme(to_kthread(current)); }

extern "C" void kthread_exit(long result)
{
	struct kthread *kthread = to_kthread(current);

	kthread->result = (int)result;
	do_exit(0);
}

extern "C" void kthread_complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);
	kthread_exit(code);
}

extern "C" int kthreadd(void *unused)
{
	(void)unused;
	struct task_struct *tsk = current;

	(void)strscpy(tsk->comm, "kthreadd", sizeof(tsk->comm));
	// TODO: ignore all signals, allow every node with memory and keep the
	// thread out of control-group migration, with their subsystems.
	// It runs: only the locked change may touch its queue.
	(void)set_cpus_allowed_ptr(tsk, kthread_housekeeping_mask());
	current->flags |= TASKF_NOFREEZE;

	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TASK_STATE_RUNNING);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			struct kthread_create_info *create =
				list_entry(kthread_create_list.next, struct kthread_create_info, list);

			list_del_init(&create->list);
			spin_unlock(&kthread_create_lock);
			create_kthread(create);
			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}
}

extern "C" struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
							const char namefmt[], va_list args)
{
	struct completion done;
	struct kthread_create_info *create =
		static_cast<struct kthread_create_info *>(kmalloc(sizeof(*create), GFP_KERNEL));

	if (!create)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	init_completion(&done);
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->result = nullptr;
	create->done = &done;

	spin_lock(&kthread_create_lock);
	list_add_tail(&create->list, &kthread_create_list);
	spin_unlock(&kthread_create_lock);
	wake_up_process(kthreadd_task);

	// Killable: the out-of-memory killer may pick the requester while
	// kthreadd allocates for it.
	if (unlikely(wait_for_completion_killable(&done))) {
		// Whoever still finds done frees the request.
		if (__atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL))
			return (struct task_struct *)ERR_PTR(-EINTR);
		// The other side is completing right now.
		wait_for_completion(&done);
	}

	struct task_struct *task = create->result;
	if (!IS_ERR(task)) {
		char name[TASK_COMM_LEN];
		va_list aq;

		va_copy(aq, args);
		int len = vsnprintf(name, sizeof(name), namefmt, aq);
		va_end(aq);
		if (len >= TASK_COMM_LEN) {
			struct kthread *kthread = to_kthread(task);

			// Left unset when this fails: the name stays truncated.
			kthread->full_name = kvasprintf(GFP_KERNEL, namefmt, args);
		}
		__set_task_comm(task, name, false);
	}
	kfree(create);
	return task;
}

extern "C" struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						      const char namefmt[], ...)
{
	va_list args;

	va_start(args, namefmt);
	struct task_struct *task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}

extern "C" struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
						     const char *namefmt)
{
	struct task_struct *p = kthread_create_on_node(threadfn, data, 0, namefmt, cpu);

	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	to_kthread(p)->cpu = cpu;
	return p;
}

extern "C" void __kthread_bind_mask(struct task_struct *p, const struct cpumask *mask, unsigned int state)
{
	unsigned long flags;

	if (!wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	do_set_cpus_allowed(p, mask);
	p->flags |= TASKF_NO_SETAFFINITY;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

extern "C" void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	__kthread_bind_mask(p, mask, TASK_STATE_UNINTERRUPTIBLE);
}

extern "C" void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	__kthread_bind(p, cpu, TASK_STATE_UNINTERRUPTIBLE);
}

extern "C" void kthread_set_per_cpu(struct task_struct *k, int cpu)
{
	struct kthread *kthread = to_kthread(k);

	if (!kthread)
		return;
	WARN_ON_ONCE(!(k->flags & TASKF_NO_SETAFFINITY));
	if (cpu < 0) {
		clear_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
		return;
	}
	kthread->cpu = (unsigned int)cpu;
	set_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
}

extern "C" bool kthread_is_per_cpu(struct task_struct *p)
{
	struct kthread *kthread = __to_kthread(p);

	return kthread && test_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
}

extern "C" void kthread_unpark(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (!test_bit(KTHREAD_SHOULD_PARK, &kthread->flags))
		return;
	// Created or parked while its CPU was away, it lost its binding.
	if (test_bit(KTHREAD_IS_PER_CPU, &kthread->flags))
		__kthread_bind(k, kthread->cpu, TASK_STATE_PARKED);
	clear_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	wake_up_state(k, TASK_STATE_PARKED);
}

extern "C" int kthread_park(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (WARN_ON(k->flags & TASKF_EXITING))
		return -ENOSYS;
	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kthread->flags)))
		return -EBUSY;
	// A completion left by an earlier self-park must not end this wait.
	reinit_completion(&kthread->parked);
	set_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	if (k != current) {
		wake_up_process(k);
		wait_for_completion(&kthread->parked);
		// Off its CPU, so that unpark may bind it.
		WARN_ON_ONCE(!wait_task_inactive(k, TASK_STATE_PARKED));
	}
	return 0;
}

extern "C" int kthread_stop(struct task_struct *k)
{
	get_task_struct(k);
	struct kthread *kthread = to_kthread(k);

	set_bit(KTHREAD_SHOULD_STOP, &kthread->flags);
	kthread_unpark(k);
	// Interruptible waits that check for signals end.
	set_ti_thread_flag(&k->thread_info, TIF_NOTIFY_SIGNAL);
	wake_up_process(k);
	wait_for_completion(&kthread->exited);
	int ret = kthread->result;
	put_task_struct(k);
	return ret;
}

/*
 * TODO: the lazy reference on the address space, the membarrier notice
 * and the switch of the processor to mm come with process address spaces.
 */
extern "C" void kthread_use_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	WARN_ON_ONCE(!(tsk->flags & TASKF_KTHREAD));
	WARN_ON_ONCE(tsk->mm);
	spin_lock(&tsk->alloc_lock);
	local_irq_disable();
	tsk->active_mm = mm;
	tsk->mm = mm;
	local_irq_enable();
	spin_unlock(&tsk->alloc_lock);
	smp_mb();
}

extern "C" void kthread_unuse_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	WARN_ON_ONCE(!(tsk->flags & TASKF_KTHREAD));
	WARN_ON_ONCE(!tsk->mm);
	// The faults' cached counter deltas belong to mm, not to this thread.
	sync_mm_rss(mm);
	spin_lock(&tsk->alloc_lock);
	smp_mb();
	local_irq_disable();
	// The active address space stays: the CPU goes lazy on it.
	tsk->mm = nullptr;
	local_irq_enable();
	spin_unlock(&tsk->alloc_lock);
}

// TODO: the css reference is taken and dropped with control groups.
extern "C" void kthread_associate_blkcg(struct cgroup_subsys_state *css)
{
	if (!(current->flags & TASKF_KTHREAD))
		return;
	struct kthread *kthread = to_kthread(current);
	if (!kthread)
		return;
	kthread->blkcg_css = css;
}

extern "C" struct cgroup_subsys_state *kthread_blkcg(void)
{
	if (!(current->flags & TASKF_KTHREAD))
		return nullptr;
	struct kthread *kthread = to_kthread(current);
	return kthread ? kthread->blkcg_css : nullptr;
}

/* Kernel-thread workers. */

extern "C" void __kthread_init_worker(struct kthread_worker *worker, const char *name, void *key)
{
	(void)key;
	*worker = {};
	__raw_spin_lock_init(&worker->lock, name);
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}

extern "C" int kthread_worker_fn(void *worker_ptr)
{
	struct kthread_worker *worker = static_cast<struct kthread_worker *>(worker_ptr);

	WARN_ON(worker->task && worker->task != current);
	worker->task = current;
	// TODO: set_freezable for KTW_FREEZABLE with the freezer.
	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_STATE_RUNNING);
			unsigned long flags;
			raw_spin_lock_irqsave(&worker->lock, flags);
			worker->task = nullptr;
			raw_spin_unlock_irqrestore(&worker->lock, flags);
			return 0;
		}

		struct kthread_work *work = nullptr;
		unsigned long flags;
		raw_spin_lock_irqsave(&worker->lock, flags);
		if (!list_empty(&worker->work_list)) {
			work = list_first_entry(&worker->work_list, struct kthread_work, node);
			list_del_init(&work->node);
		}
		worker->current_work = work;
		raw_spin_unlock_irqrestore(&worker->lock, flags);

		if (work) {
			// The item may free itself.
			kthread_work_func_t func = work->func;

			__set_current_state(TASK_STATE_RUNNING);
			func(work);
		} else {
			schedule();
		}
	}
}

// A marker whose run tells a flusher that what came before it ran.
struct kthread_flush_work {
	struct kthread_work work;
	struct completion done;
};

namespace {
struct kthread_worker *__kthread_create_worker(int cpu, unsigned int flags, const char namefmt[], va_list args)
{
	struct kthread_worker *worker =
		static_cast<struct kthread_worker *>(kzalloc(sizeof(*worker), GFP_KERNEL));

	if (!worker)
		return (struct kthread_worker *)ERR_PTR(-ENOMEM);
	kthread_init_worker(worker);
	struct task_struct *task =
		__kthread_create_on_node(kthread_worker_fn, worker, cpu >= 0 ? 0 : NUMA_NO_NODE, namefmt, args);
	if (IS_ERR(task)) {
		kfree(worker);
		return (struct kthread_worker *)task;
	}
	if (cpu >= 0)
		kthread_bind(task, (unsigned int)cpu);
	worker->flags = flags;
	worker->task = task;
	wake_up_process(task);
	return worker;
}

// Lock held.
void kthread_insert_work(struct kthread_worker *worker, struct kthread_work *work, struct list_head *pos)
{
	WARN_ON_ONCE(!list_empty(&work->node));
	WARN_ON_ONCE(work->worker && work->worker != worker);
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && worker->task)
		wake_up_process(worker->task);
}

void kthread_flush_work_fn(struct kthread_work *work)
{
	struct kthread_flush_work *fwork = container_of(work, struct kthread_flush_work, work);

	complete(&fwork->done);
}
} // namespace

extern "C" struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...)
{
	va_list args;

	va_start(args, namefmt);
	struct kthread_worker *worker = __kthread_create_worker(-1, flags, namefmt, args);
	va_end(args);
	return worker;
}

extern "C" struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[],
							       ...)
{
	va_list args;

	va_start(args, namefmt);
	struct kthread_worker *worker = __kthread_create_worker(cpu, flags, namefmt, args);
	va_end(args);
	return worker;
}

extern "C" bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work)
{
	unsigned long flags;
	bool ret = false;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (list_empty(&work->node) && work->canceling <= 0) {
		kthread_insert_work(worker, work, &worker->work_list);
		ret = true;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

extern "C" void kthread_flush_work(struct kthread_work *work)
{
	struct kthread_flush_work fwork;
	struct kthread_worker *worker = work->worker;
	bool noop = false;
	unsigned long flags;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	if (!worker)
		return;
	raw_spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	if (!list_empty(&work->node))
		kthread_insert_work(worker, &fwork.work, work->node.next);
	else if (worker->current_work == work)
		kthread_insert_work(worker, &fwork.work, worker->work_list.next);
	else
		noop = true;
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	if (!noop)
		wait_for_completion(&fwork.done);
}

extern "C" void kthread_flush_worker(struct kthread_worker *worker)
{
	struct kthread_flush_work fwork;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	(void)kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}

// TODO: delayed items and their timers come with the timer wheel.
extern "C" bool kthread_cancel_work_sync(struct kthread_work *work)
{
	struct kthread_worker *worker = work->worker;
	unsigned long flags;
	bool ret = false;

	if (!worker)
		return false;
	raw_spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	if (!list_empty(&work->node)) {
		list_del_init(&work->node);
		ret = true;
	}
	if (worker->current_work == work) {
		// Nobody may queue it while the lock is dropped.
		work->canceling++;
		raw_spin_unlock_irqrestore(&worker->lock, flags);
		kthread_flush_work(work);
		raw_spin_lock_irqsave(&worker->lock, flags);
		work->canceling--;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

extern "C" void kthread_destroy_worker(struct kthread_worker *worker)
{
	struct task_struct *task = worker->task;

	if (WARN_ON(!task))
		return;
	kthread_flush_worker(worker);
	(void)kthread_stop(task);
	WARN_ON(!list_empty(&worker->work_list));
	kfree(worker);
}
