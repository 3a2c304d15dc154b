#pragma once
// Threads' life events, for the coprocessor code that follows threads.
#include <telvo/notifier.h>

#define THREAD_NOTIFY_FLUSH 0
#define THREAD_NOTIFY_EXIT 1
#define THREAD_NOTIFY_SWITCH 2
#define THREAD_NOTIFY_COPY 3

struct task_struct;
struct thread_info;

extern "C" {
// Called with the thread_info of the thread concerned; atomic context.
extern struct atomic_notifier_head thread_notify_head;
void flush_thread(void);
void __switch_to_notify(struct thread_info *next);
void exit_thread(struct task_struct *tsk);
extern void (*arm_pm_idle)(void);
void arch_cpu_idle(void);
void arch_cpu_idle_prepare(void);
void arch_cpu_idle_enter(void);
void arch_cpu_idle_exit(void);
}

static inline int thread_register_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&thread_notify_head, nb);
}

static inline void thread_unregister_notifier(struct notifier_block *nb)
{
	(void)atomic_notifier_chain_unregister(&thread_notify_head, nb);
}
