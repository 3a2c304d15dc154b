#pragma once
// Serial-line structures of the terminal requests (user interface layouts).

// The serial configuration; only `flags` is read by the tty core.
struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int rest[10];
};
static_assert(sizeof(struct serial_struct) == 60);
static_assert(__builtin_offsetof(struct serial_struct, flags) == 16);

// Line counters.
struct serial_icounter_struct {
	int cts, dsr, rng, dcd;
	int rx, tx;
	int frame, overrun, parity, brk;
	int buf_overrun;
	int reserved[9];
};
static_assert(sizeof(struct serial_icounter_struct) == 80);
