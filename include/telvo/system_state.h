#pragma once
// The start-up and shutdown phase of the whole system.

enum system_states {
	SYSTEM_BOOTING = 0,
	SYSTEM_SCHEDULING = 1,
	SYSTEM_FREEING_INITMEM = 2,
	SYSTEM_RUNNING = 3,
	SYSTEM_HALT = 4,
	SYSTEM_POWER_OFF = 5,
	SYSTEM_RESTART = 6,
	SYSTEM_SUSPEND = 7,
};

extern "C" {
// Start-up moves it booting -> scheduling -> freeing init memory -> running.
extern enum system_states system_state;
// Start-up runs with interrupts off until it can take them.
extern bool early_boot_irqs_disabled;
}
