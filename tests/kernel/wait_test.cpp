// Wait queues, simple wait queues and completions on one task: the paths
// that need no second task to wake the first.
#include "ktest.h"
#include <telvo/wait.h>
#include <telvo/swait.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/irqflags.h>

namespace {

struct fake_entry {
	struct wait_queue_entry e;
	int ret;
	int id;
};

// The ids of the entries called, in order.
int call_log[8];
int calls;

int fake_wake(struct wait_queue_entry *e, unsigned int mode, int flags, void *key)
{
	(void)mode;
	(void)flags;
	(void)key;
	struct fake_entry *f = container_of(e, struct fake_entry, e);

	if (calls < 8)
		call_log[calls] = f->id;
	calls++;
	return f->ret;
}

void fake_init(struct fake_entry *f, int id, int ret)
{
	f->e.flags = 0;
	f->e.private_ = nullptr;
	f->e.func = fake_wake;
	INIT_LIST_HEAD(&f->e.entry);
	f->id = id;
	f->ret = ret;
}

// Pretends a signal is pending for the current task: any, or SIGKILL.
void fake_signal(bool kill)
{
	set_thread_flag(TIF_SIGPENDING);
	if (kill)
		current->pending.signal.sig[0] |= 1u << (SIGKILL - 1);
}

void clear_fake_signal(void)
{
	current->pending.signal.sig[0] &= ~(1u << (SIGKILL - 1));
	clear_thread_flag(TIF_SIGPENDING);
}

} // namespace

// Two plain entries and three exclusive ones: budget 1 wakes the plain
// ones and the first exclusive one.
KTEST(wait, wake_walk_budget_and_order)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct fake_entry f[6];

	calls = 0;
	KEXPECT_EQ(__wake_up(&wq, TASK_NORMAL, 1, nullptr), 0);
	KEXPECT_EQ(calls, 0);
	for (int i : { 1, 0 }) {
		fake_init(&f[i], i, 1);
		add_wait_queue(&wq, &f[i].e);
	}
	for (int i : { 2, 3, 4 }) {
		fake_init(&f[i], i, 1);
		add_wait_queue_exclusive(&wq, &f[i].e);
	}
	KEXPECT_EQ(__wake_up(&wq, TASK_NORMAL, 1, nullptr), 1);
	KASSERT_EQ(calls, 3);
	for (int i = 0; i < 3; i++)
		KEXPECT_EQ(call_log[i], i);

	// A priority entry goes in front of everything and takes the event.
	fake_init(&f[5], 5, 1);
	add_wait_queue_priority(&wq, &f[5].e);
	calls = 0;
	KEXPECT_EQ(__wake_up(&wq, TASK_NORMAL, 1, nullptr), 1);
	KEXPECT_EQ(calls, 1);
	KEXPECT_EQ(call_log[0], 5);
	for (struct fake_entry &e : f)
		remove_wait_queue(&wq, &e.e);
	KEXPECT_FALSE(waitqueue_active(&wq));
}

KTEST(wait, prepare_to_wait_event_signals)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct wait_queue_entry e;

	init_wait_entry(&e, 0);
	fake_signal(false);
	KEXPECT_EQ(prepare_to_wait_event(&wq, &e, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	KEXPECT_TRUE(list_empty(&e.entry));
	KEXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	// A killable sleep ignores an ordinary signal, not SIGKILL.
	KEXPECT_EQ(prepare_to_wait_event(&wq, &e, TASK_KILLABLE), 0);
	KEXPECT_EQ(task_state(current), (unsigned int)TASK_KILLABLE);
	KEXPECT_TRUE(waitqueue_active(&wq));
	fake_signal(true);
	KEXPECT_EQ(prepare_to_wait_event(&wq, &e, TASK_KILLABLE), -ERESTARTSYS);
	KEXPECT_FALSE(waitqueue_active(&wq));
	finish_wait(&wq, &e);
	KEXPECT_EQ(wait_event_interruptible(wq, false), -ERESTARTSYS);
	clear_fake_signal();
	KEXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	KEXPECT_FALSE(waitqueue_active(&wq));
}

KTEST(wait, swake_up_one_takes_the_oldest)
{
	DECLARE_SWAIT_QUEUE_HEAD(q);
	DECLARE_SWAITQUEUE(a);
	DECLARE_SWAITQUEUE(b);

	swake_up_one(&q);
	prepare_to_swait_exclusive(&q, &a, TASK_UNINTERRUPTIBLE);
	prepare_to_swait_exclusive(&q, &b, TASK_UNINTERRUPTIBLE);
	swake_up_one(&q);
	KEXPECT_TRUE(list_empty(&a.task_list));
	KEXPECT_EQ(q.task_list.next, &b.task_list);
	finish_swait(&q, &a);
	finish_swait(&q, &b);
	KEXPECT_FALSE(swait_active(&q));
	KEXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
}

KTEST(wait, completion_counts)
{
	DECLARE_COMPLETION(x);

	complete(&x);
	wait_for_completion(&x);
	KEXPECT_EQ(x.done, 0u);
	for (int i = 0; i < 3; i++)
		complete(&x);
	KEXPECT_TRUE(try_wait_for_completion(&x));
	KEXPECT_TRUE(try_wait_for_completion(&x));
	KEXPECT_TRUE(try_wait_for_completion(&x));
	KEXPECT_FALSE(try_wait_for_completion(&x));
	KEXPECT_FALSE(completion_done(&x));

	// Timeout 0 on an incomplete completion: 0, nothing consumed.
	KEXPECT_EQ(wait_for_completion_timeout(&x, 0), 0ul);
	KEXPECT_FALSE(swait_active(&x.wait));
	complete(&x);
	KEXPECT_EQ(wait_for_completion_timeout(&x, 0), 1ul);
	KEXPECT_EQ(x.done, 0u);
}

// complete from an interrupts-off section, then complete_all: every wait
// succeeds at once and nothing is consumed.
KTEST(wait, completion_all_and_irqs_off)
{
	struct completion x;

	init_completion(&x);
	local_irq_disable();
	complete(&x);
	KEXPECT_TRUE(irqs_disabled());
	local_irq_enable();
	KEXPECT_TRUE(completion_done(&x));
	wait_for_completion(&x);
	complete_all(&x);
	for (int i = 0; i < 3; i++) {
		wait_for_completion(&x);
		KEXPECT_EQ(wait_for_completion_interruptible(&x), 0);
		KEXPECT_EQ(wait_for_completion_timeout(&x, 0), 1ul);
	}
	complete(&x);
	KEXPECT_EQ(x.done, COMPLETION_ALL);
	KEXPECT_FALSE(irqs_disabled());
}

KTEST(wait, completion_signals)
{
	DECLARE_COMPLETION(x);

	fake_signal(false);
	KEXPECT_EQ(wait_for_completion_interruptible(&x), -ERESTARTSYS);
	KEXPECT_EQ(wait_for_completion_interruptible_timeout(&x, 10), -ERESTARTSYS);
	KEXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	fake_signal(true);
	KEXPECT_EQ(wait_for_completion_killable(&x), -ERESTARTSYS);
	complete(&x);
	KEXPECT_EQ(wait_for_completion_killable(&x), 0);
	clear_fake_signal();
	KEXPECT_EQ(x.done, 0u);
	KEXPECT_FALSE(swait_active(&x.wait));
}
