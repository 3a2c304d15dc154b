#pragma once
// The die notifier chain: debuggers and probes see oopses and traps first.

struct pt_regs;

enum die_val {
	DIE_UNUSED,
	DIE_OOPS = 1,
};

#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

extern "C" int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig);
