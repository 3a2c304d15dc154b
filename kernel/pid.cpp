// Process ids.
#include <telvo/sched.h>
#include <telvo/sched/task.h>

/*
 * TODO: the PID objects, their hash and namespaces replace this walk of
 * the task list; until then ids are global.
 */
extern "C" struct task_struct *find_task_by_vpid(int nr)
{
	struct task_struct *p;

	for (p = list_entry(READ_ONCE(init_task.tasks.next), struct task_struct, tasks); &p->tasks != &init_task.tasks;
	     p = list_entry(READ_ONCE(p->tasks.next), struct task_struct, tasks))
		if (p->pid == nr)
			return p;
	return nullptr;
}
