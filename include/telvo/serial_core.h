#pragma once
// Serial ports as seen by the UART drivers and the early consoles.
#include <telvo/types.h>
#include <telvo/console.h>

#define UPIO_PORT 0
#define UPIO_HUB6 1
#define UPIO_MEM 2
#define UPIO_MEM32 3
#define UPIO_AU 4
#define UPIO_TSI 5
#define UPIO_MEM32BE 6
#define UPIO_MEM16 7

// TODO: the rest of the port (locks, state, operations, statistics).
struct uart_port {
	unsigned char *membase;
	phys_addr_t mapbase;
	unsigned int uartclk;
	unsigned char iotype;
	unsigned char regshift;
	unsigned int line;
};

struct earlycon_device {
	struct console *con;
	struct uart_port port;
	char options[16];
	unsigned int baud;
};

extern "C" {
void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char));
// The PL011's early console: its set-up, write and put-character routines.
int pl011_early_console_setup(struct earlycon_device *device, const char *opt);
void pl011_early_write(struct console *con, const char *s, unsigned int n);
void pl011_putc(struct uart_port *port, unsigned char c);
}
