#pragma once
// Restarting the machine.

extern "C" {
// Reboots at once, without shutting anything down.
void emergency_restart(void);
// The architecture's immediate restart.
void machine_emergency_restart(void);
}
