#pragma once
/*
 * The arithmetic and parsing of program execution that needs no address
 * space or file: the argument limit, the "#!" line, the ELF header tables.
 * Kept inline here so the host tests and fuzzers run the same code.
 */
#include <telvo/binfmts.h>
#include <telvo/elf.h>
#include <telvo/errno.h>

// The default stack limit, of which the arguments may take three quarters.
#define EXEC_DEFAULT_STACK (8UL << 20)

/*
 * The room the argument and environment strings may take below p: a
 * quarter of the stack limit, at most three quarters of the default stack,
 * at least the longest single string, less a pointer for each entry.
 */
[[nodiscard]] static inline int bprm_stack_limits_of(struct telvo_binprm *bprm)
{
	unsigned long limit = bprm->rlim_stack.rlim_cur / 4;
	unsigned long ptr_size;

	if (limit > EXEC_DEFAULT_STACK / 4 * 3)
		limit = EXEC_DEFAULT_STACK / 4 * 3;
	if (limit < MAX_ARG_STRLEN)
		limit = MAX_ARG_STRLEN;
	ptr_size = ((unsigned long)(bprm->argc > 1 ? bprm->argc : 1) + (unsigned long)bprm->envc) * 4;
	if (limit <= ptr_size)
		return -E2BIG;
	bprm->argmin = bprm->p - (limit - ptr_size);
	return 0;
}

// Where the "#!" line's pieces lie in the file's head.
struct script_line {
	int name;     // start of the interpreter name
	int name_end; // its terminator (a blank, a tab, a zero byte or the line end)
	int arg;      // start of the one optional argument, or -1
	int end;      // the line end (a line feed, or index 255), blanks dropped
};

static inline bool script_space(char c) { return c == ' ' || c == '\t'; }
static inline bool script_terminator(char c) { return c == ' ' || c == '\t' || c == '\0'; }

/*
 * Splits the first line of buf (BINPRM_BUF_SIZE bytes, not necessarily
 * zero-terminated) without changing it: 0, or -ENOEXEC when it is no
 * usable "#!" line.
 */
[[nodiscard]] static inline int script_parse_line(const char *buf, struct script_line *line)
{
	const int last = BINPRM_BUF_SIZE - 1;
	int end = -1, i;

	if (buf[0] != '#' || buf[1] != '!')
		return -ENOEXEC;
	for (i = 0; i < BINPRM_BUF_SIZE; i++)
		if (buf[i] == '\n') {
			end = i;
			break;
		}
	if (end < 0) {
		// No line feed: the name must end within the head, or it is cut.
		for (i = 2; i <= last && script_space(buf[i]); i++)
			;
		if (i > last)
			return -ENOEXEC;
		for (; i <= last && !script_terminator(buf[i]); i++)
			;
		if (i > last)
			return -ENOEXEC;
		end = last;
	}
	while (end > 2 && script_space(buf[end - 1]))
		end--;
	for (i = 2; i < end && script_space(buf[i]); i++)
		;
	if (i >= end)
		return -ENOEXEC;
	line->name = i;
	for (; i < end && !script_terminator(buf[i]); i++)
		;
	line->name_end = i;
	line->arg = -1;
	line->end = end;
	if (i < end && buf[i] != '\0') {
		for (; i < end && script_space(buf[i]); i++)
			;
		if (i < end)
			line->arg = i;
	} else if (i < end) {
		// A zero byte ends the line there.
		line->end = i;
	}
	return 0;
}

// The program header table's size in bytes, or 0 when it is unusable.
static inline unsigned int elf_phdr_table_size(const struct elf32_hdr *eh)
{
	unsigned int size = (unsigned int)eh->e_phnum * sizeof(struct elf32_phdr);

	if (eh->e_phentsize != sizeof(struct elf32_phdr) || size == 0 || size > 4096)
		return 0;
	return size;
}

// A PT_INTERP segment names a file in 2 to 4096 bytes with its zero byte.
static inline bool elf_interp_size_ok(u32 filesz) { return filesz >= 2 && filesz <= 4096; }

// Personality bits dropped when privileges change.
#define PER_CLEAR_ON_SETID 0x740000
// Personality bits of the loader.
#define PER_READ_IMPLIES_EXEC 0x0400000
#define PER_ADDR_NO_RANDOMIZE 0x0040000
#define PER_MMAP_PAGE_ZERO 0x0100000

// The top of the first stack of every program.
#define STACK_TOP_MAX 0xBF000000UL
// Flags of the stack area; its set-up is incomplete until the
// argument pages have moved.
#define VM_STACK_FLAGS (VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_GROWSDOWN | VM_ACCOUNT)
#define VM_STACK_INCOMPLETE_SETUP (VM_RANDREAD | VM_SEQREAD)

struct mmu_gather;
struct page;
struct vm_special_mapping;

extern "C" {
unsigned long arch_mmap_rnd(void);
// The ELF loader's copy of a program header table, or null.
struct elf32_phdr *load_elf_phdrs(const struct elf32_hdr *elf_ex, struct file *elf_file);
}
