// Host stand-ins for the services kernel objects use: stack dumps. (Giving
// up the CPU while waiting is the host tasks' schedule, sched_host.cpp.)
#include <telvo/printk.h>
#include <telvo/dump_stack.h>
#include <telvo/sched.h>

extern "C" {

void dump_stack(void)
{
	_printk("Call trace: (host)\n");
}
}
