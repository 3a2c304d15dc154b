// Host stand-in for the procfs side of the tunables' registry: dropping the
// dentries of a header's inodes is reported to the test that asks.
#include <telvo/spinlock.h>
#include <telvo/list.h>
#include "proc_sysctl_host.h"

void (*host_proc_invalidate_hook)(struct hlist_head *inodes);

extern "C" void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock)
{
	if (host_proc_invalidate_hook)
		host_proc_invalidate_hook(inodes);
}

// TODO: the merged id-map code asks whether the caller is chrooted, which the
// host library does not answer yet; nobody is.
extern "C" __attribute__((weak)) bool current_chrooted(void) { return false; }
