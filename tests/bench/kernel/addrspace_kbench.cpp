/*
 * Address-space operations per page, against anonymous write faults: the
 * copy of touched private pages at fork (target at most 0.25), a heap
 * grown with brk and touched (at most 1.1), mprotect over populated pages
 * (at most 0.2). Each runs in a kernel thread that adopts a fresh address
 * space, on the runner's CPU; only the named work is timed.
 */
#include "kbench.h"
#include "../../kernel/adopt_mm.h"
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/sched/mm.h>
#include <telvo/smp.h>
#include <telvo/err.h>
#include <asm/uaccess.h>
#include <asm/mmu_context.h>

namespace {

constexpr unsigned long BASE = 0x30000000;

struct mm_run {
	void (*fn)(struct kbench *b);
	struct kbench *b;
	struct mm_struct *mm;
	struct completion done;
};

int mm_thread(void *data)
{
	auto *r = (struct mm_run *)data;

	adopt_mm(r->mm);
	r->fn(r->b);
	drop_mm(r->mm);
	complete(&r->done);
	return 0;
}

// fn runs in a thread living in a new address space, torn down afterwards.
void run_in_mm(struct kbench *b, void (*fn)(struct kbench *b))
{
	struct mm_run r = { fn, b, mm_alloc(), {} };

	b->cycles = 0;
	if (!r.mm)
		return;
	init_completion(&r.done);
	struct task_struct *t = kthread_create(mm_thread, &r, "kbench-mm");
	if (IS_ERR(t)) {
		mmput(r.mm);
		return;
	}
	kthread_bind(t, raw_smp_processor_id());
	wake_up_process(t);
	wait_for_completion(&r.done);
	mmput(r.mm);
}

unsigned long map_pages(unsigned long pages)
{
	return vm_mmap_pgoff(nullptr, BASE, pages * PAGE_SIZE, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
}

void touch(unsigned long addr, unsigned long pages)
{
	for (unsigned long i = 0; i < pages; i++)
		(void)put_user_value((u32)i, (u32 __user *)(addr + i * PAGE_SIZE));
}

void write_faults(struct kbench *b)
{
	kbench_start(b);
	unsigned long addr = map_pages(b->ops);
	touch(addr, b->ops);
	kbench_stop(b);
}

void fork_copy(struct kbench *b)
{
	touch(map_pages(b->ops), b->ops);
	kbench_start(b);
	struct mm_struct *child = dup_mm(current, current->mm);
	kbench_stop(b);
	if (child)
		mmput(child);
}

void brk_touch(struct kbench *b)
{
	struct mm_struct *mm = current->mm;

	mm->start_brk = mm->brk = BASE;
	kbench_start(b);
	sys_brk(BASE + b->ops * PAGE_SIZE);
	touch(BASE, b->ops);
	kbench_stop(b);
}

void mprotect_pages(struct kbench *b)
{
	touch(map_pages(b->ops), b->ops);
	kbench_start(b);
	sys_mprotect(BASE, b->ops * PAGE_SIZE, PROT_READ);
	kbench_stop(b);
}

} // namespace

// One anonymous mapping of ops pages, each written once: one fault per page.
KBENCH_FLOOR(anon_write_fault, 0, 256)
{
	run_in_mm(b, write_faults);
}

KBENCH(fork_copy_page, anon_write_fault, 0, 256)
{
	run_in_mm(b, fork_copy);
}

KBENCH(brk_touch_page, anon_write_fault, 0, 256)
{
	run_in_mm(b, brk_touch);
}

KBENCH(mprotect_page, anon_write_fault, 0, 256)
{
	run_in_mm(b, mprotect_pages);
}
