#pragma once
// Matching option strings against tables of patterns ("size=%u", "mode=%o").
#include <telvo/types.h>

// One table entry; a NULL pattern ends the table and matches anything.
struct match_token {
	int token;
	const char *pattern;
};
typedef struct match_token match_table_t[];

// Conversions one pattern may hold.
#define MAX_OPT_ARGS 3

// A slice of the parsed string: from the first character to one past the last.
typedef struct {
	char *from;
	char *to;
} substring_t;

extern "C" {
int match_token(char *s, const struct match_token *table, substring_t args[]);
[[nodiscard]] int match_int(substring_t *s, int *result);
[[nodiscard]] int match_uint(substring_t *s, unsigned int *result);
[[nodiscard]] int match_u64(substring_t *s, u64 *result);
[[nodiscard]] int match_octal(substring_t *s, int *result);
[[nodiscard]] int match_hex(substring_t *s, int *result);
bool match_wildcard(const char *pattern, const char *str);
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
char *match_strdup(const substring_t *s);
}
