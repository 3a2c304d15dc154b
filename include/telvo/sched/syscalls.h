#pragma once
/*
 * Policies and priorities: the user structures of the scheduling system
 * calls, the kernel's ways to change a task's policy, and nice.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>

#ifndef __user
#define __user
#endif

struct task_struct;

#define MIN_NICE (-20)
#define MAX_NICE 19
// Keep the current policy (sched_setparam and ATTR_F_KEEP_POLICY).
#define SETPARAM_POLICY (-1)

// The idle policy's weight, whatever the nice value.
#define WEIGHT_IDLEPRIO 3
#define WMULT_IDLEPRIO 1431655765u
// Bandwidth fractions: 1.0 is 1 << BW_SHIFT.
#define BW_SHIFT 20

struct sched_param {
	int sched_priority;
};
static_assert(sizeof(struct sched_param) == 4);

// The user's sched_attr; size 48 up to sched_period, 56 with the clamps.
struct sched_attr {
	u32 size;
	u32 sched_policy;
	u64 sched_flags;
	s32 sched_nice;
	u32 sched_priority;
	u64 sched_runtime;
	u64 sched_deadline;
	u64 sched_period;
	u32 sched_util_min;
	u32 sched_util_max;
};
#define SCHED_ATTR_SIZE_VER0 48
#define SCHED_ATTR_SIZE_VER1 56
static_assert(sizeof(struct sched_attr) == SCHED_ATTR_SIZE_VER1);
static_assert(__builtin_offsetof(struct sched_attr, sched_nice) == 16);
static_assert(__builtin_offsetof(struct sched_attr, sched_period) == 40);
static_assert(__builtin_offsetof(struct sched_attr, sched_util_min) == SCHED_ATTR_SIZE_VER0);

#define ATTR_F_RESET_ON_FORK 0x01
#define ATTR_F_RECLAIM 0x02
#define ATTR_F_DL_OVERRUN 0x04
#define ATTR_F_KEEP_POLICY 0x08
#define ATTR_F_KEEP_PARAMS 0x10
#define ATTR_F_UTIL_CLAMP_MIN 0x20
#define ATTR_F_UTIL_CLAMP_MAX 0x40
#define ATTR_F_UTIL_CLAMP (ATTR_F_UTIL_CLAMP_MIN | ATTR_F_UTIL_CLAMP_MAX)
#define ATTR_F_ALL 0x7f
// Kernel-internal: the frequency governor's own deadline task.
#define ATTR_F_SUGOV 0x10000000

// The user time values of sched_rr_get_interval: 64-bit and the old 32-bit.
#include <telvo/time32.h>

extern "C" {
extern const int sched_prio_to_weight[40];
extern const u32 sched_prio_to_wmult[40];

int task_nice(const struct task_struct *p);
// Weight and inverse from the nice value (or the idle policy's pair).
void set_load_weight(struct task_struct *p, bool update_load);
// runtime / period in 1 << BW_SHIFT units; unlimited runtime is 1.0.
unsigned long to_ratio(u64 period, u64 runtime);
[[nodiscard]] int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param);
[[nodiscard]] int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param);
[[nodiscard]] int sched_setattr(struct task_struct *p, const struct sched_attr *attr);
[[nodiscard]] int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr);
// FIFO 50, FIFO 1 and normal at nice; a failure warns once.
void sched_set_fifo(struct task_struct *p);
void sched_set_fifo_low(struct task_struct *p);
void sched_set_normal(struct task_struct *p, int nice);
void set_user_nice(struct task_struct *p, long nice);
// 20 - nice within the nice limit, or CAP_SYS_NICE.
int can_nice(const struct task_struct *p, int nice);
// Copies a user sched_attr in (0, -EFAULT, -E2BIG with 56 written back,
// -EINVAL).
[[nodiscard]] int sched_copy_attr(struct sched_attr __user *uattr, struct sched_attr *attr);

long sys_nice(int increment);
long sys_sched_setaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr);
long sys_sched_getaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr);
long sys_sched_setparam(int pid, struct sched_param __user *param);
long sys_sched_getparam(int pid, struct sched_param __user *param);
long sys_sched_setscheduler(int pid, int policy, struct sched_param __user *param);
long sys_sched_getscheduler(int pid);
long sys_sched_yield(void);
long sys_sched_get_priority_max(int policy);
long sys_sched_get_priority_min(int policy);
long sys_sched_rr_get_interval(int pid, struct __kernel_timespec __user *interval);
long sys_sched_rr_get_interval_time32(int pid, struct old_timespec32 __user *interval);
long sys_sched_setattr(int pid, struct sched_attr __user *uattr, unsigned int flags);
long sys_sched_getattr(int pid, struct sched_attr __user *uattr, unsigned int usize, unsigned int flags);
}
