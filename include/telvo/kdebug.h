#pragma once
// The die notifier chain: debuggers and probes see oopses and traps first.
#include <telvo/notifier.h>

struct pt_regs;

enum die_val {
	DIE_UNUSED,
	DIE_OOPS = 1,
};

// The event data of the die chain.
struct die_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

extern "C" {
int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig);
[[nodiscard]] int register_die_notifier(struct notifier_block *nb);
int unregister_die_notifier(struct notifier_block *nb);
}
