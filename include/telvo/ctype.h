#pragma once
// Character classes over ISO 8859-1: every letter, digit, white-space and case
// test of the text library reads the one table _ctype.
#include <telvo/types.h>

#define _U 0x01  // upper case
#define _L 0x02  // lower case
#define _D 0x04  // digit
#define _C 0x08  // control
#define _P 0x10  // punctuation
#define _S 0x20  // white space
#define _X 0x40  // hexadecimal digit
#define _SP 0x80 // hard space (blank, no-break space)

extern "C" const unsigned char _ctype[256];

static inline unsigned char __ismask(int c) { return _ctype[(unsigned char)c]; }

static inline int isalnum(int c) { return __ismask(c) & (_U | _L | _D); }
static inline int isalpha(int c) { return __ismask(c) & (_U | _L); }
static inline int iscntrl(int c) { return __ismask(c) & _C; }
static inline int isdigit(int c) { return (unsigned)((unsigned char)c - '0') < 10; }
static inline int isgraph(int c) { return __ismask(c) & (_P | _U | _L | _D); }
static inline int islower(int c) { return __ismask(c) & _L; }
static inline int isprint(int c) { return __ismask(c) & (_P | _U | _L | _D | _SP); }
static inline int ispunct(int c) { return __ismask(c) & _P; }
static inline int isspace(int c) { return __ismask(c) & _S; }
static inline int isupper(int c) { return __ismask(c) & _U; }
static inline int isxdigit(int c) { return __ismask(c) & (_D | _X); }
static inline int isascii(int c) { return (unsigned char)c <= 0x7f; }
static inline int toascii(int c) { return (unsigned char)c & 0x7f; }
// Octal digit.
static inline int isodigit(int c) { return c >= '0' && c <= '7'; }

// Case folding over the whole table, so the Latin-1 capitals fold too.
static inline unsigned char __tolower(unsigned char c) { return isupper(c) ? c + ('a' - 'A') : c; }
static inline unsigned char __toupper(unsigned char c) { return islower(c) && c != 0xdf && c != 0xff ? c - ('a' - 'A') : c; }
static inline unsigned char tolower(int c) { return __tolower((unsigned char)c); }
static inline unsigned char toupper(int c) { return __toupper((unsigned char)c); }

// Lower case of an ASCII letter or digit only (sets the case bit).
static inline char _tolower(const char c) { return c | 0x20; }
