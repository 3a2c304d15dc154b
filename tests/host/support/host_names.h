#pragma once
/*
 * Host builds of kernel code: names that the kernel defines and the host C
 * library also defines get a kernel_ prefix, so that the code under test and
 * the test program's own C library never collide. Force-included into every
 * kernel source built for the host; tests include it (through
 * kernel_test.h) after their standard and GoogleTest headers.
 */
#define memcpy kernel_memcpy
#define memmove kernel_memmove
#define memset kernel_memset
#define memcmp kernel_memcmp
#define memchr kernel_memchr
#define strlen kernel_strlen
#define strnlen kernel_strnlen
#define strcmp kernel_strcmp
#define strncmp kernel_strncmp
#define strchr kernel_strchr
#define strrchr kernel_strrchr
#define vsnprintf kernel_vsnprintf
#define snprintf kernel_snprintf
