/*
 * Initcall levels: the start-up work of every subsystem, registered by level
 * and run in order by process 1, with level-specific kernel parameters,
 * timing messages and a blacklist of initcalls not to run.
 */
#include <telvo/init.h>
#include <telvo/moduleparam.h>
#include <telvo/kallsyms.h>
#include <telvo/memblock.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/list.h>
#include <telvo/printk.h>
#include <telvo/panic.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include <telvo/sched.h>
#include <telvo/sched_clock.h>
#include <asm/thread_info.h>

extern "C" {
bool initcall_debug;
}
core_param(initcall_debug, initcall_debug, bool, 0644);

namespace {

struct blacklist_entry {
	struct list_head next;
	char *buf;
};

__initdata struct list_head blacklisted_initcalls = LIST_HEAD_INIT(blacklisted_initcalls);

const initcall_t *const initcall_levels[] = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};

const char *const initcall_level_names[] = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

__initdata u64 initcall_calltime;

/*
 * TODO: the "initcall_level", "initcall_start" and "initcall_finish" trace
 * events of the tracing core. Until it exists the events only reach the
 * probes registered here, which is what initcall_debug needs.
 */
struct initcall_probes {
	void (*start)(void *data, initcall_t fn);
	void (*finish)(void *data, initcall_t fn, int ret);
	void *data;
};
__initdata struct initcall_probes initcall_probes;

void trace_initcall_level(const char *level) { (void)level; }

void trace_initcall_start(initcall_t fn)
{
	if (initcall_probes.start)
		initcall_probes.start(initcall_probes.data, fn);
}

void trace_initcall_finish(initcall_t fn, int ret)
{
	if (initcall_probes.finish)
		initcall_probes.finish(initcall_probes.data, fn, ret);
}

// TODO: the time-keeping clock once time-keeping exists.
u64 ktime_get_ns(void) { return sched_clock(); }

void trace_initcall_start_cb(void *data, initcall_t fn)
{
	u64 *calltime = static_cast<u64 *>(data);
	printk(KERN_DEBUG "calling  %pS @ %i\n", (void *)fn, task_pid_nr(current));
	*calltime = ktime_get_ns();
}

void trace_initcall_finish_cb(void *data, initcall_t fn, int ret)
{
	u64 *calltime = static_cast<u64 *>(data);
	s64 duration = (s64)(ktime_get_ns() - *calltime) / 1000;
	printk(KERN_DEBUG "initcall %pS returned %d after %lld usecs\n", (void *)fn, ret, (long long)duration);
}

void __init do_initcall_level(int level, char *command_line)
{
	char *ret = parse_args(initcall_level_names[level], command_line, __start___param,
			       (unsigned)(__stop___param - __start___param), (s16)level, (s16)level, nullptr,
			       ignore_unknown_bootoption);
	(void)ret;
	trace_initcall_level(initcall_level_names[level]);
	for (const initcall_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
		do_one_initcall(*fn);
}

#if defined(__arm__)
void preempt_count_set(unsigned long count) { current_thread_info()->preempt_count = (int)count; }
#else
void preempt_count_set(unsigned long count) { (void)count; }
#endif
} // namespace

extern "C" int __init initcall_blacklist(char *str)
{
	char *str_entry;
	// Empty pieces are added as empty names.
	do {
		str_entry = strsep(&str, ",");
		if (!str_entry)
			break;
		pr_debug("blacklisting initcall %s\n", str_entry);
		auto *entry = static_cast<struct blacklist_entry *>(memblock_alloc(sizeof(struct blacklist_entry), SMP_CACHE_BYTES));
		if (!entry)
			panic("%s: Failed to allocate %zu bytes\n", __func__, sizeof(struct blacklist_entry));
		size_t len = strlen(str_entry) + 1;
		entry->buf = static_cast<char *>(memblock_alloc(len, SMP_CACHE_BYTES));
		if (!entry->buf)
			panic("%s: Failed to allocate %zu bytes\n", __func__, len);
		memcpy(entry->buf, str_entry, len);
		list_add(&entry->next, &blacklisted_initcalls);
	} while (str_entry);
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

extern "C" bool __init initcall_blacklisted(initcall_t fn)
{
	static char fn_name[KSYM_SYMBOL_LEN];
	struct blacklist_entry *entry;

	if (list_empty(&blacklisted_initcalls))
		return false;
	sprint_symbol_no_offset(fn_name, (unsigned long)fn);
	// Drop a " [module]" suffix.
	strreplace(fn_name, ' ', '\0');
	list_for_each_entry(entry, &blacklisted_initcalls, next) {
		if (!strcmp(fn_name, entry->buf)) {
			pr_debug("initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

extern "C" void __init initcall_debug_enable(void)
{
	// TODO: tracepoint_probe_register once the tracing core has trace events.
	initcall_probes = { trace_initcall_start_cb, trace_initcall_finish_cb, &initcall_calltime };
}

extern "C" int __init ignore_unknown_bootoption(char *param, char *val, const char *doing, void *arg)
{
	return 0;
}

extern "C" int __init do_one_initcall(initcall_t fn)
{
	unsigned long count = preempt_count();
	char msgbuf[64];
	int ret;

	if (initcall_blacklisted(fn))
		return -EPERM;

	trace_initcall_start(fn);
	ret = fn();
	trace_initcall_finish(fn, ret);

	msgbuf[0] = 0;
	// Repair what the initcall left behind, and say so.
	if (preempt_count() != count) {
		(void)strscpy(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		preempt_count_set(count);
	}
	if (irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", (void *)fn, msgbuf);
	// TODO: add_device_randomness(nullptr, 0) once the entropy pool takes input.
	return ret;
}

extern "C" void __init do_pre_smp_initcalls(void)
{
	trace_initcall_level("early");
	for (const initcall_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		do_one_initcall(*fn);
}

extern "C" void __init do_initcalls(void)
{
	size_t len = strlen(saved_command_line) + 1;
	char *command_line = static_cast<char *>(kzalloc(len, GFP_KERNEL));
	if (!command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);

	for (int level = 0; level < (int)ARRAY_SIZE(initcall_levels) - 1; level++) {
		// The previous pass cut the copy into words.
		strcpy(command_line, saved_command_line);
		do_initcall_level(level, command_line);
	}
	kfree(command_line);
}
