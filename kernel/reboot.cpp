// Restarting the machine.
#include <telvo/reboot.h>

// TODO: reboot_mode from panic_reboot_mode, with the rest of power management.
extern "C" void emergency_restart(void)
{
	machine_emergency_restart();
}
