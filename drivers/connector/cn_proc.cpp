// Process events for connector listeners.
#include <telvo/cred.h>

// TODO: the netlink connector and its listeners; until they exist there
// is nobody to tell of an identity change.
extern "C" void proc_id_connector(struct task_struct *task, int which_id)
{
	(void)task;
	(void)which_id;
}
