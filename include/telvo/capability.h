#pragma once
// Capabilities of the current task.
#include <telvo/types.h>

#define CAP_SYS_ADMIN 21
#define CAP_SYS_NICE 23
#define CAP_SYS_TIME 25
#define CAP_SYSLOG 34
#define CAP_LAST_CAP 40

// A capability set: bit n is capability n.
typedef struct {
	u64 val;
} kernel_cap_t;

#define CAP_FULL_SET (kernel_cap_t{ (1ULL << (CAP_LAST_CAP + 1)) - 1 })
#define cap_raised(c, flag) (((c).val & (1ULL << (flag))) != 0)

struct task_struct;

extern "C" {
bool capable(int cap);
// Whether the task's credentials hold the capability; writes no audit record.
bool has_capability_noaudit(struct task_struct *t, int cap);
}
