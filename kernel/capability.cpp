// Capability checks.
#include <telvo/capability.h>

// TODO: test the current task's credentials; until processes exist only
// kernel threads run, and they hold every capability.
extern "C" bool capable(int cap)
{
	(void)cap;
	return true;
}
