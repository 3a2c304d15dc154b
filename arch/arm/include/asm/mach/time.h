#pragma once
// The architecture's time set-up at start-up.

extern "C" {
void time_init(void);
}
