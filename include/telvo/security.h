#pragma once
// Hooks of the security modules.

extern "C" int security_syslog(int type);

// Why a caller asks whether the kernel is locked down.
enum lockdown_reason {
	LOCKDOWN_NONE,
	LOCKDOWN_MODULE_SIGNATURE = 1,
	LOCKDOWN_MODULE_PARAMETERS = 13,
};

// 0 when allowed, a negative error when lockdown forbids the action.
extern "C" int security_locked_down(enum lockdown_reason what);

struct task_struct;
extern "C" {
// Whether the current task may change, read or renice p's scheduling.
int security_task_setscheduler(struct task_struct *p);
int security_task_getscheduler(struct task_struct *p);
int security_task_setnice(struct task_struct *p, int nice);
}
struct timespec64;
struct timezone;

// 0 when the caller may set the time or time zone, else a negative error.
extern "C" int security_settime64(const struct timespec64 *ts, const struct timezone *tz);
