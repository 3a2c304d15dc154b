/*
 * The id queries read the caller's credentials without a lock: getuid and
 * getgroups(0) should cost no more than getppid's handler, each beside the
 * bare system-call round trip.
 */
#include "kbench.h"
#include <telvo/syscalls.h>

KBENCH(getppid_handler, svc_round_trip, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		long r = sys_getppid();
		kbench_keep(r);
	}
	kbench_stop(b);
}

KBENCH(getuid_handler, svc_round_trip, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		long r = sys_getuid();
		kbench_keep(r);
	}
	kbench_stop(b);
}

KBENCH(getgroups_count_handler, svc_round_trip, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		long r = sys_getgroups(0, nullptr);
		kbench_keep(r);
	}
	kbench_stop(b);
}
