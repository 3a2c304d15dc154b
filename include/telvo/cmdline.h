#pragma once
// Options and number lists on the boot command line and in option strings.
#include <telvo/types.h>

#ifndef __user
#define __user
#endif

extern "C" {
// Result codes of get_option: no number; a number and nothing more; a number
// and a comma (consumed); a number and a hyphen (a range; not consumed).
int get_option(char **str, int *pint);
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
char *next_arg(char *args, char **param, char **val);
bool parse_option_str(const char *str, const char *option);
[[nodiscard]] int parse_int_array_user(const char __user *from, size_t count, int **array);
}
