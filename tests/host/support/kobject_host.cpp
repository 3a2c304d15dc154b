// Host stand-ins for the services kernel objects and klists use: stack
// dumps and giving up the CPU while waiting.
#include <sched.h>
#include <telvo/printk.h>
#include <telvo/dump_stack.h>
#include <telvo/sched.h>

extern "C" {

void dump_stack(void)
{
	_printk("Call trace: (host)\n");
}

void schedule(void)
{
	sched_yield();
}
}
