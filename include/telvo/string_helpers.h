#pragma once
// Escaping and unescaping of arbitrary bytes, human-readable sizes.
#include <telvo/types.h>
#include <telvo/gfp.h>

struct task_struct;
struct file;

enum string_size_units {
	STRING_UNITS_10, // divisor 1000: B, kB, MB, ...
	STRING_UNITS_2,	 // divisor 1024: B, KiB, MiB, ...
};

// Escape classes of string_escape_mem.
#define ESC_WHITESPACE 0x01
#define ESC_SPECIAL 0x02
#define ESC_NUL 0x04
#define ESC_OCTAL 0x08
#define ESC_ANY (ESC_WHITESPACE | ESC_SPECIAL | ESC_NUL | ESC_OCTAL)
#define ESC_PASS_PRINTABLE 0x10
#define ESC_ANY_NP (ESC_ANY | ESC_PASS_PRINTABLE)
#define ESC_HEX 0x20
#define ESC_PASS_ASCII 0x40
#define ESC_PASS_PRINTABLE_ASCII 0x80
#define ESC_APPEND_SET 0x100

// Unescape classes of string_unescape.
#define UNESC_WHITESPACE 0x01
#define UNESC_OCTAL 0x02
#define UNESC_HEX 0x04
#define UNESC_SPECIAL 0x08
#define UNESC_ANY (UNESC_WHITESPACE | UNESC_OCTAL | UNESC_HEX | UNESC_SPECIAL)

extern "C" {
void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len);
int string_unescape(const char *src, char *dst, size_t size, unsigned int flags);
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only);
char *kstrdup_quotable(const char *src, gfp_t gfp);
char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp);
char *kstrdup_quotable_file(struct file *file, gfp_t gfp);
}
