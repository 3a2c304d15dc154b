/*
 * The bug table: one record per BUG() site, consulted by the trap handler
 * when an undefined instruction turns out to be one.
 */
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/panic.h>

// The architecture's BUG instruction at bugaddr (arch/arm/kernel/traps.cpp).
extern "C" int is_valid_bugaddr(unsigned long bugaddr);

// TODO: the tables of loaded modules.
extern "C" struct bug_entry *find_bug(unsigned long bugaddr)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		if (bug->bug_addr == bugaddr)
			return bug;
	return nullptr;
}

/*
 * TODO: warnings through the bug table (the reporter of warn_slowpath_fmt
 * with the trap's registers), stopping the tracer on warnings, RCU watching
 * an idle CPU for the report.
 */
extern "C" enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;
	struct bug_entry *bug = find_bug(bugaddr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	bool warning = bug->flags & BUGFLAG_WARNING;
	if (warning && (bug->flags & BUGFLAG_ONCE)) {
		if (bug->flags & BUGFLAG_DONE)
			return BUG_TRAP_TYPE_WARN;
		bug->flags |= BUGFLAG_DONE;
	}
	if (!(bug->flags & BUGFLAG_NO_CUT_HERE))
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");
	if (warning) {
		warn_slowpath_fmt(bug->file, bug->line, BUG_GET_TAINT(bug), nullptr);
		return BUG_TRAP_TYPE_WARN;
	}
	if (bug->file)
		printk(KERN_CRIT "kernel BUG at %s:%u!\n", bug->file, bug->line);
	else
		printk(KERN_CRIT "Kernel BUG at %pB [verbose debug info unavailable]\n", (void *)bugaddr);
	return BUG_TRAP_TYPE_BUG;
}
