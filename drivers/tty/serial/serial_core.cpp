// Serial core helpers shared by the UART drivers.
#include <telvo/serial_core.h>

// Writes console text, turning each newline into carriage return + newline.
extern "C" void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
				   void (*putchar)(struct uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, *s);
	}
}
