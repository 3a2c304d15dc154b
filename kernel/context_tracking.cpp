/*
 * Context tracking: which CPUs run user code, for RCU and full-dynticks
 * accounting.
 * TODO: the tracking itself. User-mode tracking is off until the tick code
 * turns it on for a CPU, and these calls then do nothing; the NMI entry and
 * exit come with RCU's idle tracking.
 */
#include <telvo/context_tracking.h>

extern "C" {
void user_exit_callable(void) {}
void user_enter_callable(void) {}
void ct_nmi_enter(void) {}
void ct_nmi_exit(void) {}
}
