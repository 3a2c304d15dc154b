#pragma once
// Reports of broken assumptions: warnings continue, BUG stops.
#include <telvo/compiler.h>
#include <telvo/elf.h>
#include <stdarg.h>

#define TAINT_WARN 9

struct pt_regs;

// The message of a warning: its format and arguments.
struct warn_args {
	const char *fmt;
	va_list args;
};

extern "C" {
void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...) __printf(4, 5);
// The warning report itself: file may be null, regs and args too.
void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
	    struct warn_args *args);
__noreturn void panic(const char *fmt, ...) __printf(1, 2);
__noreturn void __bug(const char *file, int line);
}

// One record per BUG() site, in the "__bug_table" section of the image.
struct bug_entry {
	unsigned long bug_addr; // the trapping instruction
	const char *file;       // null when not recorded
	unsigned short line;
	unsigned short flags;
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct bug_entry) == 12, "layout of the bug table");
#endif

#define BUGFLAG_WARNING (1 << 0)
#define BUGFLAG_ONCE (1 << 1)
#define BUGFLAG_DONE (1 << 2)
#define BUGFLAG_NO_CUT_HERE (1 << 3)
#define BUGFLAG_TAINT(taint) ((taint) << 8)
#define BUG_GET_TAINT(bug) ((bug)->flags >> 8)

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

struct module;

extern "C" {
// The site of a trapping BUG/WARN instruction: prints its report and says
// which it was (none when bugaddr is no known site).
enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs);
struct bug_entry *find_bug(unsigned long bugaddr);
struct bug_entry *module_find_bug(unsigned long bugaddr);
void bug_get_file_line(struct bug_entry *bug, const char **file, unsigned int *line);
// Lets once-warnings of the image and of every module fire again.
void generic_bug_clear_once(void);
// The module loader's hooks: the module's "__bug_table" is searched from
// load (after relocation) to unload.
void module_bug_finalize(const Elf_Ehdr *hdr, const Elf_Shdr *sechdrs, struct module *mod);
void module_bug_cleanup(struct module *mod);
// True when the word at the address is the architecture's BUG instruction.
int is_valid_bugaddr(unsigned long bugaddr);
extern struct bug_entry __start___bug_table[], __stop___bug_table[];
}

#if defined(__arm__)
// A permanently undefined instruction recorded in the bug table; the
// undefined-instruction trap turns it into an oops naming file and line.
#define BUG()                                                                   \
	do {                                                                    \
		__asm__ volatile("1:	.inst	0xe7f001f2\n"                    \
				 "	.pushsection __bug_table, \"aw\"\n"      \
				 "	.align	2\n"                              \
				 "	.long	1b, %c0\n"                         \
				 "	.short	%c1, 0\n"                          \
				 "	.popsection"                               \
				 : : "i"(__FILE__), "i"(__LINE__));             \
		__builtin_unreachable();                                        \
	} while (0)
#else
#define BUG() __bug(__FILE__, __LINE__)
#endif
#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)

#define WARN(cond, fmt, ...) ({                                                          \
	bool __ret_warn = !!(cond);                                                       \
	if (unlikely(__ret_warn))                                                         \
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, fmt, ##__VA_ARGS__);    \
	unlikely(__ret_warn);                                                             \
})
#define WARN_ON(cond) WARN(cond, nullptr)
#define WARN_ONCE(cond, fmt, ...) ({                                                     \
	static bool __warned;                                                             \
	bool __ret_once = !!(cond);                                                       \
	if (unlikely(__ret_once) && !__warned) {                                          \
		__warned = true;                                                          \
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, fmt, ##__VA_ARGS__);    \
	}                                                                                 \
	unlikely(__ret_once);                                                             \
})
#define WARN_ON_ONCE(cond) WARN_ONCE(cond, nullptr)
