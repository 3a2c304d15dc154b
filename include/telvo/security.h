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
