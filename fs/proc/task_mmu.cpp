// Memory figures of a process for its status, stat and statm files.
#include "internal.h"
#include <telvo/mm.h>
#include <telvo/mm_types.h>
#include <telvo/seq_file.h>

namespace {

unsigned long counter(struct mm_struct *mm, int member)
{
	long v = get_mm_counter(mm, member);
	return v > 0 ? (unsigned long)v : 0;
}

void show_val_kb(struct seq_file *m, const char *s, unsigned long num)
{
	seq_put_decimal_ull_width(m, s, (unsigned long long)num << (PAGE_SHIFT - 10), 8);
	seq_write(m, " kB\n", 4);
}

} // namespace

extern "C" {

void task_mem(struct seq_file *m, struct mm_struct *mm)
{
	unsigned long anon = counter(mm, MM_ANONPAGES);
	unsigned long file = counter(mm, MM_FILEPAGES);
	unsigned long shmem = counter(mm, MM_SHMEMPAGES);
	unsigned long swap = counter(mm, MM_SWAPENTS);
	unsigned long total_rss = anon + file + shmem;
	unsigned long hiwater_vm = mm->total_vm > mm->hiwater_vm ? mm->total_vm : mm->hiwater_vm;
	unsigned long hiwater_rss = total_rss > mm->hiwater_rss ? total_rss : mm->hiwater_rss;
	unsigned long text = PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK);
	unsigned long exec_bytes = mm->exec_vm << PAGE_SHIFT;
	if (text > exec_bytes)
		text = exec_bytes;
	unsigned long lib = exec_bytes - text;

	show_val_kb(m, "VmPeak:\t", hiwater_vm);
	show_val_kb(m, "VmSize:\t", mm->total_vm);
	show_val_kb(m, "VmLck:\t", mm->locked_vm);
	show_val_kb(m, "VmPin:\t", (unsigned long)atomic_long_read(&mm->pinned_vm));
	show_val_kb(m, "VmHWM:\t", hiwater_rss);
	show_val_kb(m, "VmRSS:\t", total_rss);
	show_val_kb(m, "RssAnon:\t", anon);
	show_val_kb(m, "RssFile:\t", file);
	show_val_kb(m, "RssShmem:\t", shmem);
	show_val_kb(m, "VmData:\t", mm->data_vm);
	show_val_kb(m, "VmStk:\t", mm->stack_vm);
	seq_put_decimal_ull_width(m, "VmExe:\t", text >> 10, 8);
	seq_puts(m, " kB\n");
	seq_put_decimal_ull_width(m, "VmLib:\t", lib >> 10, 8);
	seq_puts(m, " kB\n");
	seq_put_decimal_ull_width(m, "VmPTE:\t", (unsigned long)atomic_long_read(&mm->pgtables_bytes) >> 10, 8);
	seq_puts(m, " kB\n");
	seq_put_decimal_ull_width(m, "VmSwap:\t", swap << (PAGE_SHIFT - 10), 8);
	seq_puts(m, " kB\n");
}

unsigned long task_vsize(struct mm_struct *mm) { return PAGE_SIZE * mm->total_vm; }

unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text, unsigned long *data,
			 unsigned long *resident)
{
	*shared = counter(mm, MM_FILEPAGES) + counter(mm, MM_SHMEMPAGES);
	*text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> PAGE_SHIFT;
	*data = mm->data_vm + mm->stack_vm;
	*resident = *shared + counter(mm, MM_ANONPAGES);
	return mm->total_vm;
}

} // extern "C"
