// Capability checks.
#include <telvo/capability.h>

// TODO: test the current task's credentials; until processes exist only
// kernel threads run, and they hold every capability.
extern "C" bool capable(int cap)
{
	(void)cap;
	return true;
}

#include <telvo/cred.h>

// TODO: ask the security modules (with the no-audit option) and the user
// namespace; until they exist the effective set decides.
extern "C" bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return cap_raised(__task_cred(t)->cap_effective, cap);
}
