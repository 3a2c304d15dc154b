#pragma once
// The switch that turns lock debugging off after its first report.
extern "C" {
extern int debug_locks;
extern int debug_locks_silent;
int debug_locks_off(void);
}
