#pragma once
// Pure rules of /proc names and mount values, shared with the host tests.
#include <telvo/types.h>

// A path component as a process number; ~0U when it is not a canonical decimal.
static inline unsigned int name_to_int_len(const char *name, unsigned int len)
{
	unsigned int n = 0;

	if (len > 1 && *name == '0')
		return ~0U;
	if (len == 0)
		return ~0U;
	while (len-- > 0) {
		unsigned int c = (unsigned char)*name++ - '0';
		if (c > 9)
			return ~0U;
		if (n >= (~0U - 9) / 10)
			return ~0U;
		n = n * 10 + c;
	}
	return n;
}

// Order of names in a directory: shorter first, then bytewise.
static inline int proc_name_cmp(unsigned int len, const char *name, unsigned int len2, const char *name2)
{
	if (len < len2)
		return -1;
	if (len > len2)
		return 1;
	return __builtin_memcmp(name, name2, len);
}

// One hexadecimal number of a map_files name: no leading zero unless it is
// exactly 0, at most 32 bits, an empty run being 0. Returns the digits used,
// or -1.
static inline int proc_map_files_hex(const char *s, unsigned int len, bool last, unsigned long *out)
{
	unsigned long long v = 0;
	unsigned int i = 0;

	if (len > 0 && s[0] == '0' && (last ? len > 1 : (len > 1 && s[1] != '-')))
		return -1;
	for (; i < len; i++) {
		char c = s[i];
		unsigned int d;
		if (c >= '0' && c <= '9')
			d = (unsigned int)(c - '0');
		else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
			d = (unsigned int)((c | 0x20) - 'a' + 10);
		else
			break;
		v = v * 16 + d;
		if (v > 0xffffffffULL)
			return -1;
	}
	*out = (unsigned long)v;
	return (int)i;
}

// A map_files name "start-end" as two addresses; 0 or -1 when malformed.
static inline int proc_map_files_name(const char *name, unsigned int len, unsigned long *start, unsigned long *end)
{
	int n = proc_map_files_hex(name, len, false, start);
	if (n < 0 || (unsigned int)n >= len || name[n] != '-')
		return -1;
	name += n + 1;
	len -= (unsigned int)n + 1;
	n = proc_map_files_hex(name, len, true, end);
	if (n < 0 || (unsigned int)n != len)
		return -1;
	return 0;
}

enum proc_hidepid {
	HIDEPID_OFF = 0,
	HIDEPID_NO_ACCESS = 1,
	HIDEPID_INVISIBLE = 2,
	HIDEPID_NOT_PTRACEABLE = 4,
};

enum proc_pidonly {
	PROC_PIDONLY_OFF = 0,
	PROC_PIDONLY_ON = 1,
};

static inline bool proc_streq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

// Parses an unsigned number with automatic base; false when malformed.
static inline bool proc_parse_uint(const char *s, unsigned int *out)
{
	unsigned int base = 10;
	unsigned long long v = 0;

	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && s[2]) {
		base = 16;
		s += 2;
	} else if (s[0] == '0' && s[1]) {
		base = 8;
		s++;
	}
	if (!*s)
		return false;
	for (; *s; s++) {
		unsigned int d;
		if (*s >= '0' && *s <= '9')
			d = *s - '0';
		else if (*s >= 'a' && *s <= 'f')
			d = *s - 'a' + 10;
		else if (*s >= 'A' && *s <= 'F')
			d = *s - 'A' + 10;
		else
			return false;
		if (d >= base)
			return false;
		v = v * base + d;
		if (v > 0xFFFFFFFFull)
			return false;
	}
	*out = (unsigned int)v;
	return true;
}

// A hidepid value: the level, or -1 when it is not one.
static inline int proc_hidepid_value(const char *value)
{
	unsigned int n;

	if (proc_parse_uint(value, &n))
		return (n == 0 || n == 1 || n == 2 || n == 4) ? (int)n : -1;
	if (proc_streq(value, "off"))
		return HIDEPID_OFF;
	if (proc_streq(value, "noaccess"))
		return HIDEPID_NO_ACCESS;
	if (proc_streq(value, "invisible"))
		return HIDEPID_INVISIBLE;
	if (proc_streq(value, "ptraceable"))
		return HIDEPID_NOT_PTRACEABLE;
	return -1;
}

// A subset list, split in place at commas: PROC_PIDONLY_* or -1 with *bad
// pointing at the first item that is not "pid".
static inline int proc_subset_value(char *value, const char **bad)
{
	int pidonly = PROC_PIDONLY_OFF;
	char *item = value;

	while (item) {
		char *comma = item;
		while (*comma && *comma != ',')
			comma++;
		char *next = nullptr;
		if (*comma) {
			*comma = '\0';
			next = comma + 1;
		}
		if (*item) {
			if (!proc_streq(item, "pid")) {
				*bad = item;
				return -1;
			}
			pidonly = PROC_PIDONLY_ON;
		}
		item = next;
	}
	return pidonly;
}

// Index into the state texts for a scheduler state and an exit state.
static inline unsigned int proc_task_state_index(unsigned int tsk_state, unsigned int exit_state)
{
	unsigned int state = (tsk_state | exit_state) & 0x7f;

	// An idle kernel wait: uninterruptible without load.
	if ((tsk_state & 0x402) == 0x402)
		state = 0x80;
	// Blocked on a sleeping spinlock, or frozen: reported as disk sleep.
	if (tsk_state & (0x1000 | 0x8000))
		state = 0x2;
	unsigned int index = 0;
	while (state) {
		index++;
		state >>= 1;
	}
	return index;
}

// 16 hex digits of a 64-signal set, signals 61-64 first; out gets 17 bytes.
static inline void proc_sigset_hex(const u32 sig[2], char *out)
{
	static const char digits[] = "0123456789abcdef";
	for (int i = 0; i < 16; i++) {
		int nibble = 15 - i;
		u32 word = sig[nibble / 8];
		out[i] = digits[(word >> ((nibble % 8) * 4)) & 0xf];
	}
	out[16] = '\0';
}

// The tty_nr of stat from a terminal's major and minor numbers.
static inline int proc_tty_nr(unsigned int major, unsigned int minor)
{
	return (int)((minor & 0xff) | (major << 8) | ((minor & ~0xffU) << 12));
}
