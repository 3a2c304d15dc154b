// What the timer program needs of the scheduler, which the host library
// leaves out: no idle task, nobody waiting for I/O.
#include <telvo/sched.h>

extern "C" {
__attribute__((weak)) struct task_struct *idle_task(int cpu) { return nullptr; }
__attribute__((weak)) unsigned int nr_iowait_cpu(int cpu) { return 0; }
}
