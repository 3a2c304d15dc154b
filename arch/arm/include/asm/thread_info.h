#pragma once
/*
 * Per-thread state of the architecture layer. thread_info is the first
 * member of every task, so the current task pointer (kept in the user
 * read-only thread register while the kernel runs) is also its thread_info.
 * The entry code reads it by the offsets in <asm/asm-offsets.h>.
 */

// Thread flag bits.
#define TIF_SIGPENDING 0
#define TIF_NEED_RESCHED 1
#define TIF_NOTIFY_RESUME 2
#define TIF_UPROBE 3
#define TIF_NOTIFY_SIGNAL 4
#define TIF_NEED_RESCHED_LAZY 5
#define TIF_USING_IWMMXT 17
#define TIF_RESTORE_SIGMASK 19
#define TIF_SYSCALL_TRACE 20
#define TIF_SYSCALL_AUDIT 21
#define TIF_SYSCALL_TRACEPOINT 22
#define TIF_SECCOMP 23

#define _TIF_SIGPENDING (1 << TIF_SIGPENDING)
#define _TIF_NEED_RESCHED (1 << TIF_NEED_RESCHED)
#define _TIF_NOTIFY_RESUME (1 << TIF_NOTIFY_RESUME)
#define _TIF_UPROBE (1 << TIF_UPROBE)
#define _TIF_NOTIFY_SIGNAL (1 << TIF_NOTIFY_SIGNAL)
#define _TIF_NEED_RESCHED_LAZY (1 << TIF_NEED_RESCHED_LAZY)
#define _TIF_USING_IWMMXT (1 << TIF_USING_IWMMXT)
#define _TIF_WORK_MASK 0x3f

#ifndef __ASSEMBLER__
#include <telvo/types.h>
#include <asm/vfp.h>

// Callee-saved registers of a switched-out thread.
struct cpu_context_save {
	u32 r4;
	u32 r5;
	u32 r6;
	u32 r7;
	u32 r8;
	u32 r9;
	u32 sl;
	u32 fp;
	u32 sp;
	u32 pc;
	u32 extra[2];
};

struct thread_info {
	unsigned long flags;
	int preempt_count;
	int preempt_lazy_count;
	u32 cpu;
	u32 cpu_domain;
	struct cpu_context_save cpu_context;
	u32 abi_syscall;
	u8 used_cp[16];
	// Word 0: the user TLS value; word 1: the saved user read/write thread register.
	unsigned long tp_value[2];
	union vfp_state vfpstate;
	// TODO: the floating-point emulator and ThumbEE state come with their
	// coprocessor support.
};

#if __SIZEOF_LONG__ == 4
static_assert(__builtin_offsetof(struct thread_info, flags) == 0, "read by the entry code");
static_assert(__builtin_offsetof(struct thread_info, preempt_count) == 4, "read by the entry code");
static_assert(__builtin_offsetof(struct thread_info, preempt_lazy_count) == 8, "read by the entry code");
static_assert(__builtin_offsetof(struct thread_info, cpu_context) == 20, "read by the context switch");
static_assert(__builtin_offsetof(struct thread_info, abi_syscall) == 68, "read by the entry code");
static_assert(__builtin_offsetof(struct thread_info, used_cp) == 72, "read by the entry code");
static_assert(__builtin_offsetof(struct thread_info, tp_value) == 88, "read by the entry code");
static_assert(__builtin_offsetof(struct thread_info, vfpstate) == 96, "read by the VFP trap entry");
#endif

#if defined(__arm__)
// The current task's thread_info: the kernel keeps the task pointer in the
// user read-only thread register while it runs.
static inline struct thread_info *current_thread_info(void)
{
	struct thread_info *ti;
	__asm__("mrc p15, 0, %0, c13, c0, 3" : "=r"(ti));
	return ti;
}

static inline void set_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_or(&ti->flags, 1UL << flag, __ATOMIC_RELAXED);
}
static inline void clear_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_and(&ti->flags, ~(1UL << flag), __ATOMIC_RELAXED);
}
static inline bool test_ti_thread_flag(struct thread_info *ti, int flag)
{
	return (__atomic_load_n(&ti->flags, __ATOMIC_RELAXED) >> flag) & 1;
}
#define set_thread_flag(flag) set_ti_thread_flag(current_thread_info(), flag)
#define clear_thread_flag(flag) clear_ti_thread_flag(current_thread_info(), flag)
#define test_thread_flag(flag) test_ti_thread_flag(current_thread_info(), flag)
#endif

#endif
