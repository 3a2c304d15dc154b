/*
 * The id queries read the caller's credentials without a lock: getuid and
 * getgroups(0) should cost no more than getppid's handler, each beside the
 * bare system-call round trip.
 */
#include "kbench.h"
#include <telvo/syscalls.h>

namespace {
long getgroups_count() { return sys_getgroups(0, nullptr); }

template <long (*call)()> void run_calls(struct kbench *b)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		long r = call();
		kbench_keep(r);
	}
	kbench_stop(b);
}
} // namespace

KBENCH(getppid_handler, svc_round_trip, 0, 10000) { run_calls<sys_getppid>(b); }
KBENCH(getuid_handler, svc_round_trip, 0, 10000) { run_calls<sys_getuid>(b); }
KBENCH(getgroups_count_handler, svc_round_trip, 0, 10000) { run_calls<getgroups_count>(b); }
