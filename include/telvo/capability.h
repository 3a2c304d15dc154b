#pragma once
// Capabilities of the current task.

#define CAP_SYS_ADMIN 21
#define CAP_SYSLOG 34

extern "C" bool capable(int cap);
