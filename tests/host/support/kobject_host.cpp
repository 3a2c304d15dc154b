// Host stand-ins for the services kernel objects and klists use: stack
// dumps and giving up the CPU while waiting.
#include <sched.h>

extern "C" {
int _printk(const char *fmt, ...);

void dump_stack(void)
{
	_printk("Call trace: (host)\n");
}

void schedule(void)
{
	sched_yield();
}
}
