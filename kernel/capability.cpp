// Capability checks.
#include <telvo/capability.h>

#include <telvo/cred.h>

// TODO: ask the security modules and the user namespace; until they exist
// the current task's effective set decides.
extern "C" bool capable(int cap)
{
	return cap_raised(current_cred()->cap_effective, cap);
}

// TODO: ask the security modules (with the no-audit option) and the user
// namespace; until they exist the effective set decides.
extern "C" bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return cap_raised(__task_cred(t)->cap_effective, cap);
}
