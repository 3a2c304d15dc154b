// Restarting the machine.
#include <telvo/reboot.h>

// TODO: the "reboot=" option, with the rest of power management.
extern "C" {
enum reboot_mode reboot_mode = REBOOT_COLD;
enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
}

extern "C" void emergency_restart(void)
{
	machine_emergency_restart();
}
