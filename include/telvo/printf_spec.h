#pragma once
/*
 * Inside the formatted-output engine: the parsed conversion and the writers
 * that the pointer conversions and the binary printf buffers share with
 * vsnprintf. Every writer takes the output position and the buffer end,
 * stores only below the end and returns the position advanced by the whole
 * text, so that a position past the end still counts.
 */
#include <telvo/types.h>

enum format_type {
	FORMAT_TYPE_NONE,	  // a run of literal text
	FORMAT_TYPE_WIDTH,	  // '*' width: the next int argument
	FORMAT_TYPE_PRECISION,	  // '.*' precision: the next int argument
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

// Conversion flags. FMT_SIGNED is bit 0: a signed integer type is its
// unsigned one plus the flag. FMT_ZEROPAD is the distance from ' ' to '0',
// FMT_LOWER the ASCII case bit.
#define FMT_SIGNED 1
#define FMT_LEFT 2
#define FMT_PLUS 4
#define FMT_SPACE 8
#define FMT_ZEROPAD 16
#define FMT_LOWER 32
#define FMT_ALT 64

#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX ((1 << 15) - 1)

// One parsed conversion, two words, passed by value.
struct printf_spec {
	unsigned int type : 8;		// enum format_type
	signed int field_width : 24;	// -1: none
	unsigned int flags : 8;		// FMT_*
	unsigned int base : 8;		// 8, 10 or 16
	signed int precision : 16;	// -1: none
} __attribute__((packed));
static_assert(sizeof(struct printf_spec) == 8, "printf_spec is passed in two words");

extern "C" {
extern const char decpair[200];
extern const char hex_asc[];
extern const char hex_asc_upper[];

extern const struct printf_spec default_str_spec;
extern const struct printf_spec default_dec_spec;
extern const struct printf_spec default_dec02_spec;
extern const struct printf_spec default_dec04_spec;
extern const struct printf_spec default_flag_spec;

int format_decode(const char *fmt, struct printf_spec *spec);
char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec);
char *string(char *buf, char *end, const char *s, struct printf_spec spec);
char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec);
char *widen_string(char *buf, int n, char *end, struct printf_spec spec);
int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec);
char *special_hex_number(char *buf, char *end, unsigned long long num, int size);
void set_field_width(struct printf_spec *spec, int width);
void set_precision(struct printf_spec *spec, int prec);

// The %p dispatcher: fmt points just after the 'p'.
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec);
}
