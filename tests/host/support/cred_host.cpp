// Host stand-ins of the credential code: the process connector records
// the identity events it is given, for the tests to read.
#include <telvo/cred.h>
#include <telvo/sched/user.h>
#include "cred_host.h"

int cred_host_events[2];

extern "C" void proc_id_connector(struct task_struct *task, int which_id)
{
	(void)task;
	if (which_id == PROC_EVENT_UID)
		cred_host_events[0]++;
	else if (which_id == PROC_EVENT_GID)
		cred_host_events[1]++;
}

void cred_host_init()
{
	static bool done;
	if (!done) {
		cred_init();
		uid_cache_init();
		done = true;
	}
}
