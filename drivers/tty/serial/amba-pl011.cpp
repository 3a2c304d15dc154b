// ARM PL011 UART: the early console.
#include <telvo/serial_core.h>
#include <telvo/errno.h>
#include <telvo/compiler.h>

namespace {
constexpr unsigned UART01x_DR = 0x00;
constexpr unsigned UART01x_FR = 0x18;
constexpr u32 UART01x_FR_BUSY = 1u << 3;
constexpr u32 UART01x_FR_TXFF = 1u << 5;

inline u32 pl011_read_fr(struct uart_port *port)
{
	return *reinterpret_cast<volatile u32 *>(port->membase + UART01x_FR);
}
} // namespace

extern "C" void pl011_putc(struct uart_port *port, unsigned char c)
{
	while (pl011_read_fr(port) & UART01x_FR_TXFF)
		;
	if (port->iotype == UPIO_MEM32)
		*reinterpret_cast<volatile u32 *>(port->membase + UART01x_DR) = c;
	else
		*reinterpret_cast<volatile u8 *>(port->membase + UART01x_DR) = c;
	while (pl011_read_fr(port) & UART01x_FR_BUSY)
		;
}

static struct earlycon_device *pl011_early_device;

extern "C" void pl011_early_write(struct console *con, const char *s, unsigned int n)
{
	(void)con;
	uart_console_write(&pl011_early_device->port, s, n, pl011_putc);
}

extern "C" int pl011_early_console_setup(struct earlycon_device *device, const char *opt)
{
	(void)opt;
	if (!device->port.membase)
		return -ENODEV;
	pl011_early_device = device;
	device->con->write = pl011_early_write;
	return 0;
}
