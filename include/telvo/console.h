#pragma once
// Consoles: where kernel-log text is written.
#include <telvo/types.h>

struct tty_driver;

#define CON_PRINTBUFFER 1
#define CON_CONSDEV 2
#define CON_ENABLED 4
#define CON_BOOT 8
#define CON_ANYTIME 16
#define CON_BRL 32

struct console {
	char name[16];
	void (*write)(struct console *co, const char *s, unsigned int count);
	int (*read)(struct console *co, char *s, unsigned int count);
	struct tty_driver *(*device)(struct console *co, int *index);
	void (*unblank)(void);
	short flags;
	short index;
	void *data;
	struct console *next;
};

// TODO: console registration, preferred consoles and per-console printing
// threads; until then the kernel log writes straight to the early console.
extern "C" struct console *early_console;
