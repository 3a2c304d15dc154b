// Spurious-interrupt detection and polling.
#include "internals.h"

// TODO: the unhandled-interrupt accounting, the poller and the boot options.
extern "C" {
constinit bool noirqdebug = false;
}

extern "C" void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret) {}

// Nothing polls yet, so no flow handler waits for a poll.
extern "C" bool irq_wait_for_poll(struct irq_desc *desc) { return false; }
