/*
 * The kernel log: every message is formatted once into a record of the log
 * ring and then handed to the consoles, printed at once by the caller when
 * that is allowed and safe, otherwise by the printing threads or the
 * deferred work. Also the log settings, the boot-time move to a larger
 * ring, the CPU synchronisation lock and the rate limits.
 */
#include <telvo/init.h>
#include "internal.h"
#include <telvo/kernel.h>
#include <telvo/console.h>
#include <telvo/percpu.h>
#include <telvo/preempt.h>
#include <telvo/irq_work.h>
#include <telvo/sched.h>
#include <telvo/sched_clock.h>
#include <telvo/jiffies.h>
#include <telvo/delay.h>
#include <telvo/ratelimit.h>
#include <telvo/system_state.h>
#include <telvo/memblock.h>
#include <telvo/cmdline.h>
#include <telvo/panic.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

extern "C" {
int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT,
	MESSAGE_LOGLEVEL_DEFAULT,
	CONSOLE_LOGLEVEL_MIN,
	CONSOLE_LOGLEVEL_DEFAULT,
};

bool printk_time = true;
bool ignore_loglevel;
bool printk_console_no_auto_verbose;
int suppress_printk;
int suppress_panic_printk;
int printk_delay_msec;
int dmesg_restrict = 1;

struct ratelimit_state printk_ratelimit_state =
	RATELIMIT_STATE_INIT(printk_ratelimit_state, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

struct wait_queue_head log_wait = __WAIT_QUEUE_HEAD_INITIALIZER(log_wait);

int boot_delay; // ms
u64 loops_per_msec;
}

/*
 * The static ring, usable from the first instruction: 4096 descriptors and
 * 128 KiB of text, one descriptor per 32 bytes of text.
 */
#define LOG_BUF_LEN_SHIFT 17
#define PRB_AVGBITS 5
#define __LOG_BUF_LEN (1U << LOG_BUF_LEN_SHIFT)
#define LOG_DESCS_BITS (LOG_BUF_LEN_SHIFT - PRB_AVGBITS)
#define LOG_ALIGN 4

static char __log_buf[__LOG_BUF_LEN] __aligned(4);
static constinit prb_static_descs<LOG_DESCS_BITS> _printk_rb_static_descs =
	prb_make_static_descs<LOG_DESCS_BITS>();
static constinit prb_static_infos<LOG_DESCS_BITS> _printk_rb_static_infos =
	prb_make_static_infos<LOG_DESCS_BITS>();

extern "C" {
constinit struct printk_ringbuffer printk_rb_static =
	prb_static_ring(LOG_DESCS_BITS, _printk_rb_static_descs.d, _printk_rb_static_infos.i, LOG_BUF_LEN_SHIFT,
			__log_buf);
struct printk_ringbuffer printk_rb_dynamic;
struct printk_ringbuffer *prb = &printk_rb_static;
char *log_buf = __log_buf;
u32 log_buf_len = __LOG_BUF_LEN;
unsigned long new_log_buf_len;
}

static char setup_text_buf[PRINTK_MESSAGE_MAX];

// Per-CPU state; before per-CPU data is ready the early globals count.
static bool __printk_percpu_data_ready;
static DEFINE_PER_CPU(u8, printk_count);
static DEFINE_PER_CPU(u8, printk_count_nmi);
static u8 printk_count_early;
static u8 printk_count_nmi_early;
static DEFINE_PER_CPU(int, printk_pending);
static DEFINE_PER_CPU(struct irq_work, wake_up_klogd_work);

// Up to four nested printk calls on one CPU are stored.
#define PRINTK_MAX_RECURSION 3

extern "C" bool printk_percpu_data_ready(void)
{
	return __printk_percpu_data_ready;
}

extern "C" char *log_buf_addr_get(void)
{
	return log_buf;
}

extern "C" u32 log_buf_len_get(void)
{
	return log_buf_len;
}

static u8 *__printk_recursion_counter(void)
{
	if (printk_percpu_data_ready())
		return in_nmi() ? this_cpu_ptr(&printk_count_nmi) : this_cpu_ptr(&printk_count);
	return in_nmi() ? &printk_count_nmi_early : &printk_count_early;
}

// Thread id in task context, else the CPU number with the top bit set.
static u32 printk_caller_id(void)
{
	return in_task() ? (u32)task_pid_nr(current) : 0x80000000 + raw_smp_processor_id();
}

extern "C" u16 printk_parse_prefix(const char *text, int *level, enum printk_info_flags *flags)
{
	u16 prefix_len = 0;

	while (*text) {
		int kern_level = printk_get_level(text);
		if (!kern_level)
			break;
		switch (kern_level) {
		case '0' ... '7':
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = kern_level - '0';
			break;
		case 'c':
			if (flags)
				*flags = (enum printk_info_flags)(*flags | LOG_CONT);
			break;
		}
		prefix_len += 2;
		text += 2;
	}
	return prefix_len;
}

// Formats into a record; drops a final newline (into LOG_NEWLINE) and, for
// kernel messages, the level marks.
static u16 printk_sprint(char *text, u16 size, int facility, enum printk_info_flags *flags, const char *fmt,
			 va_list args)
{
	u16 text_len = (u16)vscnprintf(text, size, fmt, args);

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags = (enum printk_info_flags)(*flags | LOG_NEWLINE);
	}
	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);
		if (prefix_len) {
			text_len -= prefix_len;
			memmove(text, text + prefix_len, text_len);
		}
	}
	// TODO: the "console" trace event receives every stored text.
	return text_len;
}

static const char trunc_msg[] = "<truncated>";

static void truncate_msg(u16 *text_len, u16 *trunc_msg_len)
{
	u32 max_text_len = log_buf_len / 4;

	if (*text_len > max_text_len)
		*text_len = (u16)max_text_len;
	*trunc_msg_len = sizeof(trunc_msg) - 1;
	if (*text_len >= *trunc_msg_len)
		*text_len -= *trunc_msg_len;
	else
		*trunc_msg_len = 0;
}

extern "C" int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
			     va_list args)
{
	enum printk_info_flags flags = (enum printk_info_flags)0;
	struct prb_reserved_entry e;
	struct printk_record r;
	u16 trunc_msg_len = 0;
	char prefix_buf[8];
	unsigned long irqflags;
	u16 reserve_size, text_len;
	va_list args2;
	int ret = 0;

	local_irq_save(irqflags);
	u8 *recursion_ptr = __printk_recursion_counter();
	if (*recursion_ptr > PRINTK_MAX_RECURSION) {
		local_irq_restore(irqflags);
		return 0;
	}
	(*recursion_ptr)++;

	u64 ts_nsec = local_clock();
	u32 caller_id = printk_caller_id();

	// Learn the length first, so that only what is needed is reserved.
	va_copy(args2, args);
	int len = vsnprintf(prefix_buf, sizeof(prefix_buf), fmt, args2);
	va_end(args2);
	reserve_size = (u16)min(len + 1, PRINTK_MESSAGE_MAX);

	if (facility == 0)
		printk_parse_prefix(prefix_buf, &level, &flags);
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags = (enum printk_info_flags)(flags | LOG_NEWLINE);

	if (flags & LOG_CONT) {
		prb_rec_init_wr(&r, reserve_size);
		if (prb_reserve_in_last(&e, prb, &r, caller_id, PRINTK_MESSAGE_MAX)) {
			text_len = printk_sprint(&r.text_buf[r.info->text_len], reserve_size, facility, &flags, fmt,
						 args);
			r.info->text_len += text_len;
			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}
			ret = text_len;
			goto out;
		}
	}

	prb_rec_init_wr(&r, reserve_size);
	if (!prb_reserve(&e, prb, &r)) {
		// Try again with a shortened text that says so.
		truncate_msg(&reserve_size, &trunc_msg_len);
		prb_rec_init_wr(&r, reserve_size + trunc_msg_len);
		if (!prb_reserve(&e, prb, &r))
			goto out;
	}

	text_len = printk_sprint(&r.text_buf[0], reserve_size, facility, &flags, fmt, args);
	if (trunc_msg_len)
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_msg_len);
	r.info->text_len = text_len + trunc_msg_len;
	r.info->facility = (u8)facility;
	r.info->level = level & 7;
	r.info->flags = flags & 0x1f;
	r.info->ts_nsec = ts_nsec;
	r.info->caller_id = caller_id;
	if (dev_info)
		memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));

	// A finished line cannot be continued: make it readable at once.
	if (!(flags & LOG_NEWLINE))
		prb_commit(&e);
	else
		prb_final_commit(&e);
	ret = text_len + trunc_msg_len;
out:
	(*recursion_ptr)--;
	local_irq_restore(irqflags);
	return ret;
}

static void boot_delay_msec(int level)
{
	if (boot_delay == 0 || system_state >= SYSTEM_RUNNING || suppress_message_printing(level))
		return;

	u64 k = loops_per_msec * (u64)boot_delay;
	unsigned long timeout = jiffies + msecs_to_jiffies((unsigned int)boot_delay);
	while (k) {
		k--;
		cpu_relax();
		if (time_after(jiffies, timeout))
			break;
		// TODO: touch the soft-lockup watchdog once it exists.
	}
}

static void printk_delay(void)
{
	int m = READ_ONCE(printk_delay_msec);

	while (m-- > 0)
		mdelay(1); // TODO: touch the soft-lockup watchdog once it exists.
}

extern "C" bool allow_direct_printing(void)
{
	return !READ_ONCE(printk_kthreads_available) || system_state > SYSTEM_RUNNING || oops_in_progress ||
	       atomic_read(&printk_prefer_direct);
}

/*
 * Direct printing may take sleeping locks in console drivers, so it only
 * happens in preemptible context.
 * TODO: until start-up enables interrupts (there are no exception vectors
 * yet) its interrupts-off phase also counts: only the boot CPU runs then.
 */
static bool printk_caller_preemptible(void)
{
	return preemptible() || (system_state == SYSTEM_BOOTING && early_boot_irqs_disabled);
}

extern "C" int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
			    va_list args)
{
	bool in_sched = false;

	if (unlikely(suppress_printk))
		return 0;
	if (unlikely(suppress_panic_printk) && atomic_read(&panic_cpu) != (int)raw_smp_processor_id())
		return 0;

	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}

	boot_delay_msec(level);
	printk_delay();

	int printed_len = vprintk_store(facility, level, dev_info, fmt, args);

	if (in_sched) {
		defer_console_output();
		return printed_len;
	}

	if (allow_direct_printing() && printk_caller_preemptible()) {
		if (console_trylock())
			console_unlock();
	}

	wake_up_klogd();
	return printed_len;
}

extern "C" int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

extern "C" int vprintk_deferred(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
}

extern "C" int _printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int r = vprintk_deferred(fmt, args);
	va_end(args);
	return r;
}

static void wake_up_klogd_work_func(struct irq_work *irq_work)
{
	unsigned long flags;

	local_irq_save(flags);
	int pending = *this_cpu_ptr(&printk_pending);
	*this_cpu_ptr(&printk_pending) = 0;
	local_irq_restore(flags);

	if (pending & PRINTK_PENDING_OUTPUT) {
		printk_prefer_direct_enter();
		if (console_trylock())
			console_unlock();
		printk_prefer_direct_exit();
	}
	if (pending & PRINTK_PENDING_WAKEUP)
		wake_up_interruptible(&log_wait);
}

static void __wake_up_klogd(int val)
{
	if (!printk_percpu_data_ready())
		return;

	preempt_disable();
	// The barrier in wq_has_sleeper pairs with the waiter's after queueing.
	if (wq_has_sleeper(&log_wait) || (val & PRINTK_PENDING_OUTPUT)) {
		unsigned long flags;
		local_irq_save(flags);
		*this_cpu_ptr(&printk_pending) |= val;
		irq_work_queue(this_cpu_ptr(&wake_up_klogd_work));
		local_irq_restore(flags);
	}
	preempt_enable();
}

extern "C" void wake_up_klogd(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP);
}

extern "C" void defer_console_output(void)
{
	int val = PRINTK_PENDING_WAKEUP;

	if (allow_direct_printing())
		val |= PRINTK_PENDING_OUTPUT;
	__wake_up_klogd(val);
}

extern "C" void printk_trigger_flush(void)
{
	defer_console_output();
}

extern "C" void console_verbose(void)
{
	if (console_loglevel && !printk_console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

// printk-safe sections: every printk of this CPU takes the deferred path.
static DEFINE_PER_CPU(int, printk_context);

extern "C" void __printk_safe_enter(void)
{
	unsigned long flags;

	local_irq_save(flags);
	(*this_cpu_ptr(&printk_context))++;
	local_irq_restore(flags);
}

extern "C" void __printk_safe_exit(void)
{
	unsigned long flags;

	local_irq_save(flags);
	(*this_cpu_ptr(&printk_context))--;
	local_irq_restore(flags);
}

extern "C" bool printk_in_safe_section(void)
{
	return *this_cpu_ptr(&printk_context) != 0;
}

// The CPU synchronisation lock: an owner word, reentrant on its CPU only.
static atomic_t printk_cpu_sync_owner = ATOMIC_INIT(-1);
static atomic_t printk_cpu_sync_nested = ATOMIC_INIT(0);

extern "C" void __printk_cpu_sync_wait(void)
{
	do {
		cpu_relax();
	} while (atomic_read(&printk_cpu_sync_owner) != -1);
}

extern "C" int __printk_cpu_sync_try_get(void)
{
	int cpu = (int)raw_smp_processor_id();
	int old = -1;

	if (__atomic_compare_exchange_n(&printk_cpu_sync_owner.counter, &old, cpu, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED))
		return 1;
	if (old == cpu) {
		atomic_inc(&printk_cpu_sync_nested);
		return 1;
	}
	return 0;
}

extern "C" void __printk_cpu_sync_put(void)
{
	if (atomic_read(&printk_cpu_sync_nested)) {
		atomic_dec(&printk_cpu_sync_nested);
		return;
	}
	atomic_set_release(&printk_cpu_sync_owner, -1);
}

extern "C" int __printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func);
}

extern "C" bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long elapsed = jiffies - *caller_jiffies;

	if (*caller_jiffies && elapsed <= msecs_to_jiffies(interval_msecs))
		return false;
	*caller_jiffies = jiffies;
	return true;
}

// Size requests: rounded up to a power of two, taken only when larger.
extern "C" void log_buf_len_update(u64 size)
{
	if (size > (u64)1 << 31) {
		pr_err("printk: log_buf over 2G is not supported.\n");
		size = (u64)1 << 31;
	}
	if (size) {
		u64 p = 1;
		while (p < size)
			p <<= 1;
		size = p;
	}
	if (size > log_buf_len)
		new_log_buf_len = (unsigned long)size;
}

// Per-CPU extra space: 4 KiB for every possible CPU beyond the first.
#define __LOG_CPU_MAX_BUF_LEN (1 << 12)

static void log_buf_add_cpu(void)
{
	unsigned int cpu_extra;

	if (nr_cpu_ids == 1)
		return;
	cpu_extra = (nr_cpu_ids - 1) * __LOG_CPU_MAX_BUF_LEN;
	// Small machines keep the static ring.
	if (cpu_extra <= __LOG_BUF_LEN / 2)
		return;
	pr_info("printk: log_buf_len individual max cpu contribution: %d bytes\n", __LOG_CPU_MAX_BUF_LEN);
	pr_info("printk: log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
	pr_info("printk: log_buf_len min size: %d bytes\n", __LOG_BUF_LEN);
	log_buf_len_update((u64)cpu_extra + __LOG_BUF_LEN);
}

// Copies one record into the dynamic ring; returns its new seq or the
// static seq reached.
static unsigned int add_to_rb(struct printk_ringbuffer *rb, struct printk_record *r)
{
	struct prb_reserved_entry e;
	struct printk_record dest_r;

	prb_rec_init_wr(&dest_r, r->info->text_len);
	if (!prb_reserve(&e, rb, &dest_r))
		return 0;
	memcpy(&dest_r.text_buf[0], &r->text_buf[0], r->info->text_len);
	dest_r.info->text_len = r->info->text_len;
	dest_r.info->facility = r->info->facility;
	dest_r.info->level = r->info->level;
	dest_r.info->flags = r->info->flags;
	dest_r.info->ts_nsec = r->info->ts_nsec;
	dest_r.info->caller_id = r->info->caller_id;
	memcpy(&dest_r.info->dev_info, &r->info->dev_info, sizeof(dest_r.info->dev_info));
	prb_final_commit(&e);
	return prb_record_text_space(&e);
}

static u32 ilog2_u32(u32 v)
{
	u32 r = 0;
	while (v >>= 1)
		r++;
	return r;
}

extern "C" void setup_log_buf(int early)
{
	struct printk_info *new_infos = nullptr;
	struct prb_desc *new_descs = nullptr;
	struct printk_info info;
	struct printk_record r;
	unsigned int text_size;
	size_t new_descs_size, new_infos_size;
	unsigned long new_descs_count;
	char *new_log_buf;
	unsigned int free;
	u64 seq;

	if (!early && !__printk_percpu_data_ready) {
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			*per_cpu_ptr(&wake_up_klogd_work, cpu) = (struct irq_work)IRQ_WORK_INIT_LAZY(wake_up_klogd_work_func);
		__printk_percpu_data_ready = true;
	}

	// Only once.
	if (log_buf != __log_buf)
		return;

	if (!early && !new_log_buf_len)
		log_buf_add_cpu();
	if (!new_log_buf_len)
		return;

	new_descs_count = new_log_buf_len >> PRB_AVGBITS;
	if (new_descs_count == 0) {
		pr_err("printk: new_log_buf_len: %lu too small\n", new_log_buf_len);
		return;
	}

	// Boot memory: the allocator's start-up arena is far too small.
	new_log_buf = (char *)memblock_alloc(new_log_buf_len, LOG_ALIGN);
	if (unlikely(!new_log_buf)) {
		pr_err("printk: log_buf_len: %lu text bytes not available\n", new_log_buf_len);
		return;
	}
	new_descs_size = new_descs_count * sizeof(struct prb_desc);
	new_descs = (struct prb_desc *)memblock_alloc(new_descs_size, LOG_ALIGN);
	if (unlikely(!new_descs)) {
		pr_err("printk: log_buf_len: %zu desc bytes not available\n", new_descs_size);
		goto err_free_log_buf;
	}
	new_infos_size = new_descs_count * sizeof(struct printk_info);
	new_infos = (struct printk_info *)memblock_alloc(new_infos_size, LOG_ALIGN);
	if (unlikely(!new_infos)) {
		pr_err("printk: log_buf_len: %zu info bytes not available\n", new_infos_size);
		goto err_free_descs;
	}

	prb_rec_init_rd(&r, &info, &setup_text_buf[0], sizeof(setup_text_buf));
	prb_init(&printk_rb_dynamic, new_log_buf, ilog2_u32((u32)new_log_buf_len), new_descs,
		 ilog2_u32((u32)new_descs_count), new_infos);

	{
		unsigned long flags;
		local_irq_save(flags);

		log_buf_len = (u32)new_log_buf_len;
		log_buf = new_log_buf;
		new_log_buf_len = 0;

		free = __LOG_BUF_LEN;
		prb_for_each_record(0, &printk_rb_static, seq, &r) {
			text_size = add_to_rb(&printk_rb_dynamic, &r);
			if (text_size > free)
				free = 0;
			else
				free -= text_size;
		}
		prb = &printk_rb_dynamic;
		local_irq_restore(flags);
	}

	// Records that arrived in the static ring meanwhile.
	prb_for_each_record(seq, &printk_rb_static, seq, &r) {
		text_size = add_to_rb(&printk_rb_dynamic, &r);
		if (text_size > free)
			free = 0;
		else
			free -= text_size;
	}

	if (seq != prb_next_seq(&printk_rb_static))
		pr_err("printk: dropped %llu messages\n", (unsigned long long)(prb_next_seq(&printk_rb_static) - seq));

	pr_info("printk: log_buf_len: %u bytes\n", log_buf_len);
	pr_info("printk: early log buf free: %u(%u%%)\n", free, (free * 100) / __LOG_BUF_LEN);
	return;

err_free_descs:
	memblock_free(new_descs, new_descs_size);
err_free_log_buf:
	memblock_free(new_log_buf, new_log_buf_len);
}

// Boot options of the log (registered at the end of this file).
extern "C" int log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	log_buf_len_update(memparse(str, nullptr));
	return 0;
}

extern "C" int boot_delay_setup(char *str)
{
	// "lpj=" is read after the early options: no preset value exists yet.
	unsigned long lpj = 1000000;
	int value = 0;

	loops_per_msec = (u64)lpj / 1000 * HZ;
	get_option(&str, &value);
	if (value < 0 || value > 10 * 1000)
		value = 0;
	boot_delay = value;
	pr_debug("printk: boot_delay: %u, preset_lpj: %ld, lpj: %lu, HZ: %d, loops_per_msec: %llu\n", boot_delay,
		 0L, lpj, HZ, (unsigned long long)loops_per_msec);
	return 0;
}

extern "C" int ignore_loglevel_setup(char *str)
{
	ignore_loglevel = true;
	pr_info("printk: debug: ignoring loglevel setting.\n");
	return 0;
}

extern "C" int keep_bootcon_setup(char *str)
{
	keep_bootcon = 1;
	pr_info("printk: debug: skip boot console de-registration.\n");
	return 0;
}

extern "C" int console_suspend_disable(char *str)
{
	console_suspend_enabled = false;
	return 1;
}

extern "C" int console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = MSG_FORMAT_DEFAULT;
	return 1;
}

// TODO: appended through the crash-dump code's vmcoreinfo_append_str once
// crash dumps exist; this gives the text that goes there.
extern "C" int log_buf_vmcoreinfo_text(char *buf, size_t size)
{
	size_t n = 0;
#define VMCOREINFO(fmt, ...) n += (size_t)scnprintf(buf + n, size - n, fmt, __VA_ARGS__)
#define SYMBOL(name) VMCOREINFO("SYMBOL(%s)=%lx\n", #name, (unsigned long)&name)
#define SIZE(name) VMCOREINFO("SIZE(%s)=%lu\n", #name, (unsigned long)sizeof(struct name))
#define SIZE_T(name) VMCOREINFO("SIZE(%s)=%lu\n", #name, (unsigned long)sizeof(name))
#define OFFSET(name, field) \
	VMCOREINFO("OFFSET(%s.%s)=%lu\n", #name, #field, (unsigned long)__builtin_offsetof(struct name, field))
#define OFFSET_T(name, field) \
	VMCOREINFO("OFFSET(%s.%s)=%lu\n", #name, #field, (unsigned long)__builtin_offsetof(name, field))
#define LENGTH(name, value) VMCOREINFO("LENGTH(%s)=%lu\n", #name, (unsigned long)(value))
	SYMBOL(prb);
	SYMBOL(printk_rb_static);
	SYMBOL(clear_seq);
	SIZE(printk_ringbuffer);
	OFFSET(printk_ringbuffer, desc_ring);
	OFFSET(printk_ringbuffer, text_data_ring);
	OFFSET(printk_ringbuffer, fail);
	SIZE(prb_desc_ring);
	OFFSET(prb_desc_ring, count_bits);
	OFFSET(prb_desc_ring, descs);
	OFFSET(prb_desc_ring, infos);
	OFFSET(prb_desc_ring, head_id);
	OFFSET(prb_desc_ring, tail_id);
	SIZE(prb_desc);
	OFFSET(prb_desc, state_var);
	OFFSET(prb_desc, text_blk_lpos);
	SIZE(prb_data_blk_lpos);
	OFFSET(prb_data_blk_lpos, begin);
	OFFSET(prb_data_blk_lpos, next);
	SIZE(printk_info);
	OFFSET(printk_info, seq);
	OFFSET(printk_info, ts_nsec);
	OFFSET(printk_info, text_len);
	OFFSET(printk_info, caller_id);
	OFFSET(printk_info, dev_info);
	SIZE(dev_printk_info);
	OFFSET(dev_printk_info, subsystem);
	LENGTH(printk_info_subsystem, sizeof(((struct dev_printk_info *)0)->subsystem));
	OFFSET(dev_printk_info, device);
	LENGTH(printk_info_device, sizeof(((struct dev_printk_info *)0)->device));
	SIZE(prb_data_ring);
	OFFSET(prb_data_ring, size_bits);
	OFFSET(prb_data_ring, data);
	OFFSET(prb_data_ring, head_lpos);
	OFFSET(prb_data_ring, tail_lpos);
	SIZE_T(atomic_long_t);
	OFFSET_T(atomic_long_t, counter);
	SIZE(latched_seq);
	OFFSET(latched_seq, val);
#undef VMCOREINFO
	return (int)n;
}

extern "C" void log_buf_vmcoreinfo_setup(void)
{
	// TODO: nothing collects the crash-dump information yet.
}

early_param("log_buf_len", log_buf_len_setup);
early_param("boot_delay", boot_delay_setup);
early_param("ignore_loglevel", ignore_loglevel_setup);
early_param("keep_bootcon", keep_bootcon_setup);
__setup("no_console_suspend", console_suspend_disable);
__setup("console_msg_format=", console_msg_format_setup);
