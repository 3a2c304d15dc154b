#pragma once
// Suspend, resume and shutdown hooks of core facilities that are not
// devices, run on one CPU with interrupts off.
#include <telvo/list.h>

struct syscore_ops {
	struct list_head node;
	int (*suspend)(void);
	void (*resume)(void);
	void (*shutdown)(void);
};

extern "C" {
void register_syscore_ops(struct syscore_ops *ops);
void unregister_syscore_ops(struct syscore_ops *ops);
[[nodiscard]] int syscore_suspend(void);
void syscore_resume(void);
void syscore_shutdown(void);
}
