// The PL011 of the board as the driver found it: the port, its console
// after the hand-over from the early console, and the port checks.
#include "ktest.h"
#include <telvo/amba/serial.h>
#include <telvo/console.h>
#include <telvo/of.h>
#include <telvo/serial.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/errno.h>

namespace {

// The UART the device tree's stdout-path names on either board.
struct uart_amba_port *board_uart()
{
	for (struct uart_amba_port *uap : amba_ports)
		if (uap && uap->port.line == 0)
			return uap;
	return nullptr;
}

} // namespace

KTEST(pl011, port_of_the_board)
{
	struct uart_amba_port *uap = board_uart();
	KASSERT_TRUE(uap != nullptr);
	KEXPECT_EQ(amba_ports[0], uap);
	KEXPECT_EQ(uap->vendor, &vendor_arm);
	KEXPECT_EQ(uap->port.iotype, IOKIND_MEM8);
	KEXPECT_EQ(uap->port.flags & UPF_CONFIG_ON_ADD, UPF_CONFIG_ON_ADD);
	KEXPECT_EQ(uap->port.has_sysrq, 1);
	KEXPECT_EQ(uap->port.type, 32u);
	KEXPECT_EQ(uap->port.uartclk, 24000000u);
	// QEMU's cells report revision 1: a 16-character FIFO.
	KEXPECT_STREQ(uap->type, "PL011 rev1");
	KEXPECT_EQ(uap->fifosize, 16u);
	KEXPECT_EQ(uap->port.rs485_supported.flags, 0x17u);
	KEXPECT_EQ(amba_reg.tty_driver != nullptr, true);
}

KTEST(pl011, console_took_over_from_the_early_console)
{
	struct uart_amba_port *uap = board_uart();
	KASSERT_TRUE(uap != nullptr);
	struct console *con;
	bool boot_left = false;

	for_each_console(con)
		boot_left |= (con->flags & CON_BOOT) != 0;
	KEXPECT_FALSE(boot_left);
	KEXPECT_EQ(console_drivers, &amba_console);
	KEXPECT_EQ(amba_console.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);
	KEXPECT_EQ(amba_console.index, 0);
	KEXPECT_EQ(uap->port.cons, &amba_console);

	// A console line leaves the control register as it was, and nothing
	// was dropped on the way.
	unsigned int cr = pl011_read(uap, REG_CR);
	long dropped = atomic_long_read(&pl011_console_dropped);
	pr_info("pl011: a console line\n");
	KEXPECT_EQ(pl011_read(uap, REG_CR), cr);
	KEXPECT_EQ(atomic_long_read(&pl011_console_dropped), dropped);
	KEXPECT_EQ(cr & UART01x_CR_UARTEN, (unsigned)UART01x_CR_UARTEN);
}

KTEST(pl011, serial_info_checks)
{
	struct uart_amba_port *uap = board_uart();
	KASSERT_TRUE(uap != nullptr);
	struct Case {
		int type, baud_base;
		unsigned long iomem;
		int result;
	} const cases[] = {
		{ 32, 9600, (unsigned long)uap->port.mapbase, 0 },
		{ 32, 9599, (unsigned long)uap->port.mapbase, -EINVAL },
		{ 5, 115200, (unsigned long)uap->port.mapbase, -EINVAL },
		{ 32, 115200, (unsigned long)uap->port.mapbase + 0x1000, -EINVAL },
	};
	for (const auto &c : cases) {
		struct serial_struct ser = {};
		ser.type = c.type;
		ser.irq = (int)uap->port.irq;
		ser.baud_base = c.baud_base;
		ser.iomem_base = (unsigned char *)c.iomem;
		KEXPECT_EQ(pl011_verify_port(&uap->port, &ser), c.result);
	}
}
