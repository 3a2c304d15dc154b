#pragma once
// Context tracking: which CPUs run user code, for RCU and full-dynticks accounting.

extern "C" {
// Called by the entry code on the way from and to user mode.
void user_exit_callable(void);
void user_enter_callable(void);
// Entry and exit of a non-maskable interrupt (an FIQ here).
void ct_nmi_enter(void);
void ct_nmi_exit(void);
}
