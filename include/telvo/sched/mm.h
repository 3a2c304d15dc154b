#pragma once
/*
 * Address-space lifetime: mm_users counts the users of the mappings,
 * mm_count the references to the record; all users together hold one
 * mm_count reference.
 */
#include <telvo/mm_types.h>
#include <telvo/atomic.h>

struct task_struct;
struct file;

// The filter a new address space of a task without one takes.
#define MMF_DUMP_FILTER_DEFAULT 0xccUL
// Flags a child's address space inherits: dumpable, filter, no huge pages.
#define MMF_INIT_MASK 0x10007ffUL
#define MMF_MULTIPROCESS 26

extern "C" {
extern unsigned long default_dump_filter;

struct mm_struct *mm_alloc(void);
struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns);
void __mmdrop(struct mm_struct *mm);
void mmput(struct mm_struct *mm);
struct mm_struct *get_task_mm(struct task_struct *task);
struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm);
void mm_release(struct task_struct *tsk, struct mm_struct *mm);
void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm);
void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm);
[[nodiscard]] int set_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file);
struct file *get_mm_exe_file(struct mm_struct *mm);
struct file *get_task_exe_file(struct task_struct *task);
int coredump_filter_setup(char *s);
}

static inline void mmgrab(struct mm_struct *mm) { atomic_inc(&mm->mm_count); }

static inline void mmdrop(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_count))
		__mmdrop(mm);
}

static inline void mmget(struct mm_struct *mm) { atomic_inc(&mm->mm_users); }

static inline bool mmget_not_zero(struct mm_struct *mm) { return atomic_inc_not_zero(&mm->mm_users); }
