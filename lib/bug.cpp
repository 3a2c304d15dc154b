/*
 * The bug table: one record per BUG() or WARN() site, consulted by the trap
 * handler when an undefined instruction turns out to be one. The image's
 * records lie in its "__bug_table" section, each loaded module's in its own.
 */
#include <telvo/bug.h>
#include <telvo/module.h>
#include <telvo/list.h>
#include <telvo/rcupdate.h>
#include <telvo/preempt.h>
#include <telvo/printk.h>
#include <telvo/string.h>

extern "C" {
// Modules currently loaded, newest first; changed under the loader's mutex.
LIST_HEAD(module_bug_list);
}

namespace {
struct bug_entry *search_table(struct bug_entry *table, unsigned int num, unsigned long bugaddr)
{
	for (unsigned int i = 0; i < num; i++)
		if (table[i].bug_addr == bugaddr)
			return &table[i];
	return nullptr;
}
} // namespace

extern "C" struct bug_entry *module_find_bug(unsigned long bugaddr)
{
	// Readers of module_bug_list run with preemption disabled.
	Guard<NoPreempt> guard;
	struct module *mod;

	list_for_each_entry(mod, &module_bug_list, bug_list) {
		struct bug_entry *bug = search_table(READ_ONCE(mod->bug_table), mod->num_bugs, bugaddr);
		if (bug)
			return bug;
	}
	return nullptr;
}

extern "C" struct bug_entry *find_bug(unsigned long bugaddr)
{
	struct bug_entry *bug = search_table(__start___bug_table,
					     (unsigned int)(__stop___bug_table - __start___bug_table), bugaddr);
	return bug ? bug : module_find_bug(bugaddr);
}

extern "C" void bug_get_file_line(struct bug_entry *bug, const char **file, unsigned int *line)
{
	*file = bug->file;
	*line = bug->line;
}

extern "C" void module_bug_finalize(const Elf_Ehdr *hdr, const Elf_Shdr *sechdrs, struct module *mod)
{
	const char *secstrings = (const char *)hdr + sechdrs[hdr->e_shstrndx].sh_offset;

	mod->bug_table = nullptr;
	mod->num_bugs = 0;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		if (strcmp(secstrings + sechdrs[i].sh_name, "__bug_table"))
			continue;
		mod->bug_table = (struct bug_entry *)(unsigned long)sechdrs[i].sh_addr;
		mod->num_bugs = (unsigned int)(sechdrs[i].sh_size / sizeof(struct bug_entry));
		break;
	}
	// Published whole: lock-free readers see the table set before the link.
	list_add_rcu(&mod->bug_list, &module_bug_list);
}

extern "C" void module_bug_cleanup(struct module *mod)
{
	list_del_rcu(&mod->bug_list);
}

extern "C" void generic_bug_clear_once(void)
{
	{
		// Readers of module_bug_list run with preemption disabled.
	Guard<NoPreempt> guard;
		struct module *mod;

		list_for_each_entry(mod, &module_bug_list, bug_list)
			for (unsigned int i = 0; i < mod->num_bugs; i++)
				mod->bug_table[i].flags &= ~BUGFLAG_DONE;
	}
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		bug->flags &= ~BUGFLAG_DONE;
}

/*
 * TODO: stopping the tracer on warnings when it is configured so, and
 * letting RCU watch a CPU that trapped in an idle or user-entry region;
 * neither tracing nor RCU's idle tracking exist yet.
 */
static enum bug_trap_type __report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;
	struct bug_entry *bug = find_bug(bugaddr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	const char *file;
	unsigned int line;
	bug_get_file_line(bug, &file, &line);

	bool warning = bug->flags & BUGFLAG_WARNING;
	if (warning && (bug->flags & BUGFLAG_ONCE)) {
		if (bug->flags & BUGFLAG_DONE)
			return BUG_TRAP_TYPE_WARN;
		// The only store to the flags: two CPUs may both report it.
		bug->flags |= BUGFLAG_DONE;
	}
	if (!(bug->flags & BUGFLAG_NO_CUT_HERE))
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");
	if (warning) {
		__warn(file, (int)line, (void *)bugaddr, BUG_GET_TAINT(bug), regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}
	if (file)
		printk(KERN_CRIT "kernel BUG at %s:%u!\n", file, line);
	else
		printk(KERN_CRIT "Kernel BUG at %pB [verbose debug info unavailable]\n", (void *)bugaddr);
	return BUG_TRAP_TYPE_BUG;
}

extern "C" enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	// Readers of module_bug_list run with preemption disabled.
	Guard<NoPreempt> guard;
	return __report_bug(bugaddr, regs);
}
