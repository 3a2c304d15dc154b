/*
 * The out-of-memory killer.
 *
 * TODO: choosing and killing a victim; until then nothing is freed and
 * a request that cannot be served fails instead.
 */
#include <telvo/oom.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/printk.h>

extern "C" {
constinit DEFINE_MUTEX(oom_lock);

bool out_of_memory(struct oom_control *oc) { return false; }

/*
 * A page fault that found no memory. Without a killer to free some, the
 * faulting task goes: retrying the access would loop for ever.
 */
void pagefault_out_of_memory(void)
{
	pr_warn("Out of memory in page fault: killing %s (%d)\n", current->comm, current->pid);
	force_sig(SIGKILL);
}
}
