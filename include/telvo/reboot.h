#pragma once
// Restarting the machine.

// How the next restart resets the machine.
enum reboot_mode {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM,
	REBOOT_HARD,
	REBOOT_SOFT,
	REBOOT_GPIO,
};

extern "C" {
extern enum reboot_mode reboot_mode;
// What a panic puts into reboot_mode before restarting, unless undefined.
extern enum reboot_mode panic_reboot_mode;
// Reboots at once, without shutting anything down.
void emergency_restart(void);
// The architecture's immediate restart.
void machine_emergency_restart(void);
void machine_restart(char *cmd);
void machine_halt(void);
void machine_power_off(void);
void machine_shutdown(void);
void soft_restart(unsigned long addr);
void _soft_restart(unsigned long addr, bool disable_l2);
}
