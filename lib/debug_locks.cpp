// Lock debugging stays on until the first problem it reports.
#include <telvo/debug_locks.h>
#include <telvo/atomic.h>
#include <telvo/printk.h>

extern "C" {
int debug_locks = 1;
int debug_locks_silent;
}

// 1 when this call turned debugging off and the console is made verbose
// for the report that follows.
extern "C" int debug_locks_off(void)
{
	if (debug_locks && xchg(&debug_locks, 0)) {
		if (!debug_locks_silent) {
			console_verbose();
			return 1;
		}
	}
	return 0;
}
