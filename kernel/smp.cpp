/*
 * Cross-CPU function calls: a lock-free queue per CPU carries call records,
 * irq_work items and remote wake-ups; an IPI is sent only when a queue goes
 * from empty to non-empty, as the receiver drains the whole queue.
 */
#define pr_fmt(fmt) "smp: " fmt
#include <telvo/smp.h>
#include <telvo/cpumask.h>
#include <telvo/percpu.h>
#include <telvo/irqflags.h>
#include <telvo/irq_work.h>
#include <telvo/preempt.h>
#include <telvo/interrupt.h>
#include <telvo/completion.h>
#include <telvo/workqueue.h>
#include <telvo/kstrtox.h>
#include <telvo/init.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/slab.h>
#include <telvo/sched.h>
#include <telvo/smpboot.h>
#include <telvo/panic.h>

// Bits of smp_call_function_many_cond's flags.
#define SCF_WAIT 0x01
#define SCF_RUN_LOCAL 0x02

struct cfd_percpu {
	call_single_data_t csd;
};

struct call_function_data {
	struct cfd_percpu *pcpu;
	struct cpumask cpumask;
	struct cpumask cpumask_ipi;
};

struct smp_call_on_cpu_struct {
	struct work_struct work;
	struct completion done;
	int (*func)(void *);
	void *data;
	int ret;
	int cpu;
};

extern "C" {
constinit unsigned int setup_max_cpus = NR_CPUS;
void sched_ttwu_pending(void *arg);
void bringup_nonboot_cpus(unsigned int setup_max_cpus);
void cpuhp_threads_init(void);
}

static constinit DEFINE_PER_CPU(struct llist_head, call_single_queue) = {};
static constinit DEFINE_PER_CPU(call_single_data_t, csd_data) = {};
static constinit DEFINE_PER_CPU(struct call_function_data, cfd_data) = {};

/*
 * TODO: the IPI layer sends these through the interrupt controller; until
 * it exists no other CPU runs, so nothing is sent.
 */
extern "C" __attribute__((weak)) void arch_send_call_function_single_ipi(int cpu) { (void)cpu; }
extern "C" __attribute__((weak)) void arch_send_call_function_ipi_mask(const struct cpumask *mask)
{
	(void)mask;
}
extern "C" __attribute__((weak)) void arch_disable_smp_support(void) {}
extern "C" __attribute__((weak)) void smp_cpus_done(unsigned int max_cpus) { (void)max_cpus; }

// The type of a queued entry, read from the node all of them start with:
// irq_work items and task wake entries lack a call record's alignment.
static unsigned int node_type(struct llist_node *n)
{
	return container_of(n, struct __call_single_node, llist)->u_flags & CSD_FLAG_TYPE_MASK;
}

static void csd_lock_wait(call_single_data_t *csd)
{
	while (smp_load_acquire(&csd->node.u_flags) & CSD_FLAG_LOCK)
		cpu_relax();
}

static void csd_lock(call_single_data_t *csd)
{
	csd_lock_wait(csd);
	csd->node.u_flags |= CSD_FLAG_LOCK;
	// The lock is seen before func and info change.
	smp_wmb();
}

static void csd_unlock(call_single_data_t *csd)
{
	WARN_ON(!(csd->node.u_flags & CSD_FLAG_LOCK));
	smp_store_release(&csd->node.u_flags, 0U);
}

// Idle CPUs polling their flags may be woken without an interrupt.
static void send_call_function_single_ipi(int cpu) { arch_send_call_function_single_ipi(cpu); }

extern "C" void __smp_call_single_queue(int cpu, struct llist_node *node)
{
	// Only the push that finds the queue empty needs to interrupt it.
	if (llist_add(node, per_cpu_ptr(&call_single_queue, cpu)))
		send_call_function_single_ipi(cpu);
}

static int generic_exec_single(int cpu, call_single_data_t *csd)
{
	if (cpu == (int)smp_processor_id()) {
		smp_call_func_t func = csd->func;
		void *info = csd->info;
		unsigned long flags;

		// The caller runs it: a waiting caller must not spin on itself.
		csd_unlock(csd);
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
		return 0;
	}
	if ((unsigned int)cpu >= nr_cpu_ids || !cpu_online((unsigned int)cpu)) {
		csd_unlock(csd);
		return -ENXIO;
	}
	__smp_call_single_queue(cpu, &csd->node.llist);
	return 0;
}

// A synchronous call with interrupts off can deadlock against another CPU
// doing the same; a call from interrupt context cannot wait at all.
static void check_call_context(bool online_irqs_check)
{
	if (online_irqs_check)
		WARN_ON_ONCE(cpu_online(smp_processor_id()) && irqs_disabled() && !oops_in_progress);
	WARN_ON_ONCE(!in_task());
}

extern "C" int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	call_single_data_t csd_stack = { .node = { .llist = { nullptr }, .u_flags = CSD_FLAG_LOCK | CSD_TYPE_SYNC },
					 .func = nullptr, .info = nullptr };
	call_single_data_t *csd = &csd_stack;
	int err;

	preempt_disable();
	check_call_context(true);
	if (!wait) {
		csd = this_cpu_ptr(&csd_data);
		csd_lock(csd);
	}
	csd->func = func;
	csd->info = info;
	err = generic_exec_single(cpu, csd);
	if (wait)
		csd_lock_wait(csd);
	preempt_enable();
	return err;
}

extern "C" int smp_call_function_single_async(int cpu, call_single_data_t *csd)
{
	int err = 0;

	preempt_disable();
	if (csd->node.u_flags & CSD_FLAG_LOCK) {
		err = -EBUSY;
		goto out;
	}
	csd->node.u_flags = CSD_FLAG_LOCK;
	smp_wmb();
	err = generic_exec_single(cpu, csd);
out:
	preempt_enable();
	return err;
}

extern "C" int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait)
{
	unsigned int cpu;
	int ret;

	preempt_disable();
	cpu = smp_processor_id();
	if (!cpumask_test_cpu(cpu, mask))
		cpu = cpumask_first_and(mask, cpu_online_mask);
	ret = smp_call_function_single((int)cpu, func, info, wait);
	preempt_enable();
	return ret;
}

static void smp_call_function_many_cond(const struct cpumask *mask, smp_call_func_t func, void *info,
					unsigned int scf_flags, smp_cond_func_t cond_func)
{
	unsigned int this_cpu = smp_processor_id();
	bool wait = scf_flags & SCF_WAIT;
	bool run_remote = false;
	bool run_local = false;
	int nr_cpus = 0, last_cpu = -1;
	unsigned int cpu;

	check_call_context(wait);

	if ((scf_flags & SCF_RUN_LOCAL) && cpumask_test_cpu(this_cpu, mask))
		run_local = true;

	cpu = cpumask_first_and(mask, cpu_online_mask);
	if (cpu == this_cpu)
		cpu = cpumask_next_and((int)cpu, mask, cpu_online_mask);
	if (cpu < nr_cpu_ids)
		run_remote = true;

	struct call_function_data *cfd = this_cpu_ptr(&cfd_data);
	if (run_remote && cfd->pcpu) {
		cpumask_and(&cfd->cpumask, mask, cpu_online_mask);
		cpumask_clear_cpu(this_cpu, &cfd->cpumask);
		cpumask_clear(&cfd->cpumask_ipi);
		for_each_cpu(cpu, &cfd->cpumask) {
			call_single_data_t *csd = &cfd->pcpu[cpu].csd;

			if (cond_func && !cond_func((int)cpu, info))
				continue;
			csd_lock(csd);
			if (wait)
				csd->node.u_flags |= CSD_TYPE_SYNC;
			csd->func = func;
			csd->info = info;
			if (llist_add(&csd->node.llist, per_cpu_ptr(&call_single_queue, cpu))) {
				cpumask_set_cpu(cpu, &cfd->cpumask_ipi);
				nr_cpus++;
				last_cpu = (int)cpu;
			}
		}
		if (nr_cpus == 1)
			send_call_function_single_ipi(last_cpu);
		else if (nr_cpus > 1)
			arch_send_call_function_ipi_mask(&cfd->cpumask_ipi);
	} else {
		run_remote = false;
	}

	if (run_local && (!cond_func || cond_func((int)this_cpu, info))) {
		unsigned long flags;

		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
	}

	if (run_remote && wait) {
		for_each_cpu(cpu, &cfd->cpumask)
			csd_lock_wait(&cfd->pcpu[cpu].csd);
	}
}

extern "C" void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	smp_call_function_many_cond(mask, func, info, wait ? SCF_WAIT : 0, nullptr);
}

extern "C" void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait);
	preempt_enable();
}

extern "C" void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
				      const struct cpumask *mask)
{
	unsigned int scf_flags = SCF_RUN_LOCAL | (wait ? SCF_WAIT : 0);

	preempt_disable();
	smp_call_function_many_cond(mask, func, info, scf_flags, cond_func);
	preempt_enable();
}

static void do_nothing(void *info) { (void)info; }

extern "C" void kick_all_cpus_sync(void)
{
	// Every other CPU sees what this one wrote once it took the interrupt.
	smp_mb();
	smp_call_function(do_nothing, nullptr, 1);
}

extern "C" void wake_up_all_idle_cpus(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		preempt_disable();
		if (cpu != smp_processor_id() && cpu_online(cpu))
			wake_up_if_idle((int)cpu);
		preempt_enable();
	}
}

static void smp_call_on_cpu_callback(struct work_struct *work)
{
	struct smp_call_on_cpu_struct *sscs = container_of(work, struct smp_call_on_cpu_struct, work);

	sscs->ret = sscs->func(sscs->data);
	complete(&sscs->done);
}

extern "C" int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys)
{
	struct smp_call_on_cpu_struct sscs = {};

	init_completion(&sscs.done);
	INIT_WORK(&sscs.work, smp_call_on_cpu_callback);
	sscs.func = func;
	sscs.data = par;
	sscs.cpu = phys ? (int)cpu : -1;
	if (cpu >= nr_cpu_ids || !cpu_online(cpu))
		return -ENXIO;
	queue_work_on((int)cpu, system_wq, &sscs.work);
	wait_for_completion(&sscs.done);
	return sscs.ret;
}

static void report_offline_entry(struct llist_node *node)
{
	unsigned int type = node_type(node);

	if (type == CSD_TYPE_ASYNC || type == CSD_TYPE_SYNC)
		pr_warn("IPI callback %pS sent to offline CPU\n",
			(void *)container_of(node, call_single_data_t, node.llist)->func);
	else if (type == CSD_TYPE_IRQ_WORK)
		pr_warn("IPI callback %pS sent to offline CPU\n",
			(void *)container_of(node, struct irq_work, node.llist)->func);
	else if (type == CSD_TYPE_TTWU)
		pr_warn("IPI task-wakeup sent to offline CPU\n");
	else
		pr_warn("IPI callback, unknown type %d, sent to offline CPU\n", type);
}

// Interrupts off. SYNC entries first, so their callers are released soonest.
static void __flush_smp_call_function_queue(bool warn_cpu_offline)
{
	static bool warned;
	struct llist_node *entry, *prev, *next;

	entry = llist_del_all(this_cpu_ptr(&call_single_queue));
	entry = llist_reverse_order(entry);

	if (unlikely(warn_cpu_offline && entry && !cpu_online(smp_processor_id()) && !warned)) {
		warned = true;
		WARN(1, "IPI on offline CPU %d\n", smp_processor_id());
		for (struct llist_node *n = entry; n; n = n->next)
			report_offline_entry(n);
	}

	prev = nullptr;
	for (struct llist_node *n = entry; n; n = next) {
		next = n->next;
		if (node_type(n) == CSD_TYPE_SYNC) {
			call_single_data_t *csd = container_of(n, call_single_data_t, node.llist);
			smp_call_func_t func = csd->func;
			void *info = csd->info;

			if (prev)
				prev->next = next;
			else
				entry = next;
			func(info);
			// The record may live on the waiter's stack: not touched after.
			csd_unlock(csd);
		} else {
			prev = n;
		}
	}

	prev = nullptr;
	for (struct llist_node *n = entry; n; n = next) {
		unsigned int type = node_type(n);

		next = n->next;
		if (type == CSD_TYPE_TTWU) {
			prev = n;
			continue;
		}
		if (prev)
			prev->next = next;
		else
			entry = next;
		if (type == CSD_TYPE_ASYNC) {
			call_single_data_t *csd = container_of(n, call_single_data_t, node.llist);
			smp_call_func_t func = csd->func;
			void *info = csd->info;

			// The owner may reuse the record while its function runs.
			csd_unlock(csd);
			func(info);
		} else if (type == CSD_TYPE_IRQ_WORK) {
			irq_work_single(container_of(n, struct irq_work, node.llist));
		}
	}

	if (entry)
		sched_ttwu_pending(entry);
}

extern "C" void generic_smp_call_function_single_interrupt(void) { __flush_smp_call_function_queue(true); }

extern "C" void flush_smp_call_function_queue(void)
{
	unsigned int was_pending;
	unsigned long flags;

	if (llist_empty(this_cpu_ptr(&call_single_queue)))
		return;
	local_irq_save(flags);
	was_pending = local_softirq_pending();
	__flush_smp_call_function_queue(true);
	if (local_softirq_pending())
		do_softirq_post_smp_call_flush(was_pending);
	local_irq_restore(flags);
}

extern "C" int smpcfd_prepare_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = per_cpu_ptr(&cfd_data, cpu);

	cpumask_clear(&cfd->cpumask);
	cpumask_clear(&cfd->cpumask_ipi);
	if (!cfd->pcpu) {
		cfd->pcpu = (struct cfd_percpu *)kcalloc(NR_CPUS, sizeof(struct cfd_percpu), GFP_KERNEL);
		if (!cfd->pcpu)
			return -ENOMEM;
	}
	return 0;
}

extern "C" int smpcfd_dead_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = per_cpu_ptr(&cfd_data, cpu);

	kfree(cfd->pcpu);
	cfd->pcpu = nullptr;
	return 0;
}

extern "C" int smpcfd_dying_cpu(unsigned int cpu)
{
	(void)cpu;
	// IPIs queued before interrupts went off may not have arrived yet.
	__flush_smp_call_function_queue(false);
	irq_work_run();
	return 0;
}

extern "C" void __init call_function_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		init_llist_head(per_cpu_ptr(&call_single_queue, cpu));
	if (smpcfd_prepare_cpu(smp_processor_id()))
		pr_err("no call records for the boot CPU\n");
}

extern "C" void __init setup_nr_cpu_ids(void)
{
	unsigned int last = 0, cpu;

	// CPUs beyond a smaller "nr_cpus=" are not possible.
	for_each_cpu(cpu, cpu_possible_mask)
		last = cpu;
	nr_cpu_ids = last + 1;
}

static int __init nosmp(char *str)
{
	(void)str;
	setup_max_cpus = 0;
	arch_disable_smp_support();
	return 0;
}
early_param("nosmp", nosmp);

static int __init nrcpus(char *str)
{
	int nr_cpus;

	if (kstrtoint(str, 0, &nr_cpus) == 0 && nr_cpus > 0 && (unsigned int)nr_cpus < nr_cpu_ids)
		nr_cpu_ids = (unsigned int)nr_cpus;
	return 0;
}
early_param("nr_cpus", nrcpus);

static int __init maxcpus(char *str)
{
	unsigned int n;

	if (kstrtouint(str, 0, &n) == 0)
		setup_max_cpus = n;
	if (setup_max_cpus == 0)
		arch_disable_smp_support();
	return 0;
}
early_param("maxcpus", maxcpus);

extern "C" void __init smp_init(void)
{
	unsigned int num_nodes = 1, num_cpus;

	idle_threads_init();
	cpuhp_threads_init();
	pr_info("Bringing up secondary CPUs ...\n");
	bringup_nonboot_cpus(setup_max_cpus);
	num_cpus = num_online_cpus();
	pr_info("Brought up %d node%s, %d CPU%s\n", num_nodes, num_nodes > 1 ? "s" : "", num_cpus,
		num_cpus > 1 ? "s" : "");
	smp_cpus_done(setup_max_cpus);
}
