// ARM PrimeCell PL011 UART, its ST relative and the SBSA generic UART:
// ports through the serial core, the "ttyAMA" console and the early consoles.
#include <telvo/serial_core.h>
#include <telvo/amba/bus.h>
#include <telvo/amba/serial.h>
#include <telvo/platform_device.h>
#include <telvo/device.h>
#include <telvo/devres.h>
#include <telvo/clk.h>
#include <telvo/of.h>
#include <telvo/property.h>
#include <telvo/interrupt.h>
#include <telvo/tty_flip.h>
#include <telvo/of_fdt.h>
#include <telvo/atomic.h>
#include <telvo/delay.h>
#include <telvo/panic.h>
#include <telvo/printk.h>
#include <telvo/init.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/kernel.h>
#include <asm/io.h>

#define SERIAL_AMBA_MAJOR 204
#define SERIAL_AMBA_MINOR 64
#define SERIAL_AMBA_NR UART_NR
#define AMBA_ISR_PASS_LIMIT 256
#define PORT_AMBA 32

// Modem-status interrupts are wanted for carrier, flow control or PPS.
#define UART_ENABLE_MS(port, cflag) (((port)->flags & UPF_PPS_ON_CD) || ((cflag) & CRTSCTS) || !((cflag) & CLOCAL))

#ifndef CMSPAR
#define CMSPAR 0x40000000u
#endif


namespace {

// Index order: DR, ST_DMAWM, ST_TIMEOUT, FR, LCRH_RX, LCRH_TX, IBRD, FBRD,
// CR, IFLS, IMSC, RIS, MIS, ICR, DMACR, then the ST-only registers.
constexpr u16 pl011_std_offsets[REG_ARRAY_SIZE] = {
	0x00, 0, 0, 0x18, 0x2c, 0x2c, 0x24, 0x28, 0x30, 0x34, 0x38, 0x3c, 0x40, 0x44, 0x48,
};

constexpr u16 pl011_st_offsets[REG_ARRAY_SIZE] = {
	0x00, 0x08, 0x0c, 0x18, 0x1c, 0x2c, 0x24, 0x28, 0x30, 0x34, 0x38, 0x3c,
	0x40, 0x44, 0x48, 0x50, 0x54, 0x58, 0x5c, 0x60, 0x80, 0x84, 0x100, 0x15c,
};
static_assert(REG_ARRAY_SIZE == 24 && REG_DMACR == 14 && REG_ST_ABIMSC == 23);

} // namespace

extern "C" unsigned int get_fifosize_arm(struct amba_device *dev)
{
	return amba_rev(dev) < 3 ? 16 : 32;
}

extern "C" unsigned int get_fifosize_st(struct amba_device *dev)
{
	return 64;
}

constinit const struct vendor_data vendor_arm = {
	.reg_offset = pl011_std_offsets,
	.ifls = UART011_IFLS_RX4_8 | UART011_IFLS_TX4_8,
	.fr_busy = UART01x_FR_BUSY,
	.fr_dsr = UART01x_FR_DSR,
	.fr_cts = UART01x_FR_CTS,
	.fr_ri = UART011_FR_RI,
	.inv_fr = 0,
	.access_32b = false,
	.oversampling = false,
	.dma_threshold = false,
	.cts_event_workaround = false,
	.always_enabled = false,
	.fixed_options = false,
	.get_fifosize = get_fifosize_arm,
};

constinit const struct vendor_data vendor_sbsa = {
	.reg_offset = pl011_std_offsets,
	.ifls = 0,
	.fr_busy = UART01x_FR_BUSY,
	.fr_dsr = UART01x_FR_DSR,
	.fr_cts = UART01x_FR_CTS,
	.fr_ri = UART011_FR_RI,
	.inv_fr = 0,
	.access_32b = true,
	.oversampling = false,
	.dma_threshold = false,
	.cts_event_workaround = false,
	.always_enabled = true,
	.fixed_options = true,
	.get_fifosize = nullptr,
};

constinit const struct vendor_data vendor_st = {
	.reg_offset = pl011_st_offsets,
	.ifls = UART011_IFLS_RX_HALF | UART011_IFLS_TX_HALF,
	.fr_busy = UART01x_FR_BUSY,
	.fr_dsr = UART01x_FR_DSR,
	.fr_cts = UART01x_FR_CTS,
	.fr_ri = UART011_FR_RI,
	.inv_fr = 0,
	.access_32b = false,
	.oversampling = true,
	.dma_threshold = true,
	.cts_event_workaround = true,
	.always_enabled = false,
	.fixed_options = false,
	.get_fifosize = get_fifosize_st,
};

/* ---- Register access ---- */

static inline struct uart_amba_port *to_uap(struct uart_port *port)
{
	return container_of(port, struct uart_amba_port, port);
}

extern "C" unsigned int pl011_read(const struct uart_amba_port *uap, unsigned int reg)
{
	void __iomem *addr = uap->port.membase + uap->reg_offset[reg];

	return uap->port.iotype == IOKIND_MEM32 ? readl_relaxed(addr) : readw_relaxed(addr);
}

extern "C" void pl011_write(unsigned int val, const struct uart_amba_port *uap, unsigned int reg)
{
	void __iomem *addr = uap->port.membase + uap->reg_offset[reg];

	if (uap->port.iotype == IOKIND_MEM32)
		writel_relaxed(val, addr);
	else
		writew_relaxed((u16)val, addr);
}

static bool pl011_split_lcrh(const struct uart_amba_port *uap)
{
	return uap->reg_offset[REG_LCRH_RX] != uap->reg_offset[REG_LCRH_TX];
}

/* ---- DMA ---- */

// TODO: DMA transfers; the virt board's UART has no DMA lines, so every
// port runs interrupt-driven and these decline or do nothing.
static void pl011_dma_remove(struct uart_amba_port *uap) {}
static void pl011_dma_startup(struct uart_amba_port *uap) {}
static void pl011_dma_shutdown(struct uart_amba_port *uap) {}
static bool pl011_dma_tx_irq(struct uart_amba_port *uap) { return false; }
static void pl011_dma_tx_stop(struct uart_amba_port *uap) {}
static bool pl011_dma_tx_start(struct uart_amba_port *uap) { return false; }
static void pl011_dma_rx_stop(struct uart_amba_port *uap) {}
static bool pl011_dma_rx_running(struct uart_amba_port *uap) { return false; }
static void pl011_dma_rx_irq(struct uart_amba_port *uap) {}
static void pl011_dma_flush_buffer(struct uart_port *port) {}

/* ---- Reception ---- */

extern "C" int pl011_fifo_to_tty(struct uart_amba_port *uap)
{
	unsigned int ch, flag, fifotaken;
	int sysrq;
	u16 status;

	for (fifotaken = 0; fifotaken != AMBA_ISR_PASS_LIMIT; fifotaken++) {
		status = (u16)pl011_read(uap, REG_FR);
		if (status & UART01x_FR_RXFE)
			break;

		ch = pl011_read(uap, REG_DR) | UART_DUMMY_DR_RX;
		flag = TTY_NORMAL;
		uap->port.icount.rx++;

		if (unlikely(ch & UART_DR_ERROR)) {
			if (ch & UART011_DR_BE) {
				ch &= ~(UART011_DR_FE | UART011_DR_PE);
				uap->port.icount.brk++;
				if (uart_handle_break(&uap->port))
					continue;
			} else if (ch & UART011_DR_PE) {
				uap->port.icount.parity++;
			} else if (ch & UART011_DR_FE) {
				uap->port.icount.frame++;
			}
			if (ch & UART011_DR_OE)
				uap->port.icount.overrun++;

			ch &= uap->port.read_status_mask;
			if (ch & UART011_DR_BE)
				flag = TTY_BREAK;
			else if (ch & UART011_DR_PE)
				flag = TTY_PARITY;
			else if (ch & UART011_DR_FE)
				flag = TTY_FRAME;
		}

		spin_unlock(&uap->port.lock);
		sysrq = uart_handle_sysrq_char(&uap->port, ch & 255);
		spin_lock(&uap->port.lock);

		if (!sysrq)
			uart_insert_char(&uap->port, ch, UART011_DR_OE, ch & 255, flag);
	}
	return (int)fifotaken;
}

static void pl011_rx_chars(struct uart_amba_port *uap) __must_hold(&uap->port.lock)
{
	pl011_fifo_to_tty(uap);
	spin_unlock(&uap->port.lock);
	tty_flip_buffer_push(&uap->port.state->port);
	// TODO: restart a receive DMA job here once DMA transfers exist.
	spin_lock(&uap->port.lock);
}

/* ---- Transmission ---- */

static void pl011_rs485_tx_stop(struct uart_amba_port *uap);

extern "C" void pl011_stop_tx(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);

	uap->im &= ~UART011_TXIM;
	pl011_write(uap->im, uap, REG_IMSC);
	pl011_dma_tx_stop(uap);
	if ((port->rs485.flags & SER_RS485_ENABLED) && uap->rs485_tx_started)
		pl011_rs485_tx_stop(uap);
}

static bool pl011_tx_char(struct uart_amba_port *uap, unsigned char c, bool from_irq)
{
	if (unlikely(!from_irq) && pl011_read(uap, REG_FR) & UART01x_FR_TXFF)
		return false; // no room

	pl011_write(c, uap, REG_DR);
	uap->port.icount.tx++;
	return true;
}

// Returns true while there is more to send.
extern "C" bool pl011_tx_chars(struct uart_amba_port *uap, bool from_irq)
{
	struct circ_buf *xmit = &uap->port.state->xmit;
	int count = (int)(uap->fifosize >> 1);

	if (uap->port.x_char) {
		if (!pl011_tx_char(uap, uap->port.x_char, from_irq))
			return true;
		uap->port.x_char = 0;
		--count;
	}
	if (uart_circ_empty(xmit) || uart_tx_stopped(&uap->port)) {
		pl011_stop_tx(&uap->port);
		return false;
	}

	// A DMA transfer takes over from here when it is available.
	if (pl011_dma_tx_irq(uap))
		return true;

	do {
		if (likely(from_irq) && count-- == 0)
			break;
		if (!pl011_tx_char(uap, (unsigned char)xmit->buf[xmit->tail], from_irq))
			break;
		xmit->tail = (xmit->tail + 1) & (XMIT_RING_SIZE - 1);
	} while (!uart_circ_empty(xmit));

	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(&uap->port);

	if (uart_circ_empty(xmit)) {
		pl011_stop_tx(&uap->port);
		return false;
	}
	return true;
}

static void pl011_start_tx_pio(struct uart_amba_port *uap)
{
	if (pl011_tx_chars(uap, false)) {
		uap->im |= UART011_TXIM;
		pl011_write(uap->im, uap, REG_IMSC);
	}
}

static void pl011_rs485_tx_start(struct uart_amba_port *uap)
{
	struct uart_port *port = &uap->port;
	u32 cr = pl011_read(uap, REG_CR);

	// The receiver hears our own output unless the line is full duplex.
	if (!(port->rs485.flags & SER_RS485_RX_DURING_TX))
		cr &= ~UART011_CR_RXE;
	cr |= UART011_CR_TXE;
	if (port->rs485.flags & SER_RS485_RTS_ON_SEND)
		cr &= ~UART011_CR_RTS;
	else
		cr |= UART011_CR_RTS;
	pl011_write(cr, uap, REG_CR);
	if (port->rs485.delay_rts_before_send)
		mdelay(port->rs485.delay_rts_before_send);
	uap->rs485_tx_started = true;
}

extern "C" void pl011_start_tx(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);

	if ((port->rs485.flags & SER_RS485_ENABLED) && !uap->rs485_tx_started)
		pl011_rs485_tx_start(uap);
	if (!pl011_dma_tx_start(uap))
		pl011_start_tx_pio(uap);
}

extern "C" unsigned int pl011_tx_empty(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned int status = pl011_read(uap, REG_FR) ^ uap->vendor->inv_fr;

	return status & (uap->vendor->fr_busy | UART01x_FR_TXFF) ? 0 : TIOCSER_TEMT;
}

static void pl011_rs485_tx_stop(struct uart_amba_port *uap)
{
	// Drain at most twice the FIFO: a stuck transmitter must not hold the line.
	const unsigned int max_tx_drain_iters = uap->port.fifosize * 2;
	struct uart_port *port = &uap->port;
	unsigned int i = 0;
	u32 cr;

	while (!pl011_tx_empty(port)) {
		if (i > max_tx_drain_iters) {
			dev_warn(port->dev, "timeout while draining hardware tx queue\n");
			break;
		}
		udelay(uap->rs485_tx_drain_interval);
		i++;
	}
	if (port->rs485.delay_rts_after_send)
		mdelay(port->rs485.delay_rts_after_send);

	cr = pl011_read(uap, REG_CR);
	if (port->rs485.flags & SER_RS485_RTS_AFTER_SEND)
		cr &= ~UART011_CR_RTS;
	else
		cr |= UART011_CR_RTS;
	cr &= ~UART011_CR_TXE;
	cr |= UART011_CR_RXE;
	pl011_write(cr, uap, REG_CR);
	uap->rs485_tx_started = false;
}

/* ---- Receiver control and modem lines ---- */

extern "C" void pl011_stop_rx(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);

	uap->im &= ~UART011_RX_ALL_IM;
	pl011_write(uap->im, uap, REG_IMSC);
	pl011_dma_rx_stop(uap);
}

extern "C" void pl011_throttle_rx(struct uart_port *port)
{
	unsigned long flags;

	uart_port_lock_irqsave(port, &flags);
	pl011_stop_rx(port);
	uart_port_unlock_irqrestore(port, flags);
}

extern "C" void pl011_unthrottle_rx(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned long flags;

	uart_port_lock_irqsave(port, &flags);
	uap->im = UART011_RTIM | (uap->im & ~(unsigned int)UART011_RXIM);
	if (!pl011_dma_rx_running(uap))
		uap->im |= UART011_RXIM;
	pl011_write(uap->im, uap, REG_IMSC);
	uart_port_unlock_irqrestore(port, flags);
}

extern "C" void pl011_enable_ms(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);

	uap->im |= UART011_MODEM_IM;
	pl011_write(uap->im, uap, REG_IMSC);
}

static void pl011_modem_status(struct uart_amba_port *uap)
{
	unsigned int status, delta;

	status = pl011_read(uap, REG_FR) & UART01x_FR_MODEM_ANY;
	delta = status ^ uap->old_status;
	uap->old_status = status;
	if (!delta)
		return;

	if (delta & UART01x_FR_DCD)
		uart_handle_dcd_change(&uap->port, status & UART01x_FR_DCD);
	if (delta & uap->vendor->fr_dsr)
		uap->port.icount.dsr++;
	if (delta & uap->vendor->fr_cts)
		uart_handle_cts_change(&uap->port, status & uap->vendor->fr_cts);
	wake_up_interruptible(&uap->port.state->port.delta_msr_wait);
}

extern "C" unsigned int pl011_get_mctrl(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned int result = 0;
	unsigned int status = pl011_read(uap, REG_FR);

	if (status & UART01x_FR_DCD)
		result |= TIOCM_CAR;
	if (status & uap->vendor->fr_dsr)
		result |= TIOCM_DSR;
	if (status & uap->vendor->fr_cts)
		result |= TIOCM_CTS;
	if (status & uap->vendor->fr_ri)
		result |= TIOCM_RNG;
	return result;
}

extern "C" void pl011_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned int cr = pl011_read(uap, REG_CR);

	struct {
		unsigned int tiocm, cr;
	} const map[] = {
		{ TIOCM_RTS, UART011_CR_RTS },	 { TIOCM_DTR, UART011_CR_DTR }, { TIOCM_OUT1, UART011_CR_OUT1 },
		{ TIOCM_OUT2, UART011_CR_OUT2 }, { TIOCM_LOOP, UART011_CR_LBE },
	};
	for (const auto &m : map) {
		if (mctrl & m.tiocm)
			cr |= m.cr;
		else
			cr &= ~m.cr;
	}
	if (port->status & UPSTAT_HW_RTS) {
		// Automatic RTS follows the requested RTS.
		if (mctrl & TIOCM_RTS)
			cr |= UART011_CR_RTSEN;
		else
			cr &= ~UART011_CR_RTSEN;
	}
	pl011_write(cr, uap, REG_CR);
}

extern "C" void pl011_break_ctl(struct uart_port *port, int break_state)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned long flags;
	unsigned int lcr_h;

	uart_port_lock_irqsave(port, &flags);
	lcr_h = pl011_read(uap, REG_LCRH_TX);
	if (break_state == -1)
		lcr_h |= UART01x_LCRH_BRK;
	else
		lcr_h &= ~UART01x_LCRH_BRK;
	pl011_write(lcr_h, uap, REG_LCRH_TX);
	uart_port_unlock_irqrestore(port, flags);
}

/* ---- The interrupt ---- */

static void check_apply_cts_event_workaround(struct uart_amba_port *uap)
{
	if (!uap->vendor->cts_event_workaround)
		return;
	// The ST cell latches a CTS event until the clear register is touched.
	pl011_write(0x00, uap, REG_ICR);
	(void)pl011_read(uap, REG_ICR);
	(void)pl011_read(uap, REG_ICR);
}

extern "C" irqreturn_t pl011_int(int irq, void *dev_id)
{
	struct uart_amba_port *uap = (struct uart_amba_port *)dev_id;
	unsigned int status, pass_counter = AMBA_ISR_PASS_LIMIT;
	unsigned long flags;

	uart_port_lock_irqsave(&uap->port, &flags);
	status = pl011_read(uap, REG_RIS) & uap->im;
	if (!status) {
		uart_port_unlock_irqrestore(&uap->port, flags);
		return IRQ_NONE;
	}
	do {
		check_apply_cts_event_workaround(uap);

		// Receive and transmit clear themselves as the FIFOs are served.
		pl011_write(status & ~(UART011_TXIS | UART011_RTIS | UART011_RXIS), uap, REG_ICR);

		if (status & (UART011_RTIS | UART011_RXIS)) {
			if (pl011_dma_rx_running(uap))
				pl011_dma_rx_irq(uap);
			else
				pl011_rx_chars(uap);
		}
		if (status & UART011_MODEM_IM)
			pl011_modem_status(uap);
		if (status & UART011_TXIS)
			pl011_tx_chars(uap, true);

		if (pass_counter-- == 0)
			break;
		status = pl011_read(uap, REG_RIS) & uap->im;
	} while (status != 0);

	uart_port_unlock_irqrestore(&uap->port, flags);
	return IRQ_HANDLED;
}

/* ---- Start-up and shut-down ---- */

static void pl011_write_lcr_h(struct uart_amba_port *uap, unsigned int lcr_h)
{
	pl011_write(lcr_h, uap, REG_LCRH_RX);
	if (pl011_split_lcrh(uap)) {
		// The ST cell needs a pause between its two line-control writes.
		for (int i = 0; i < 10; ++i)
			pl011_write(0xff, uap, REG_MIS);
		pl011_write(lcr_h, uap, REG_LCRH_TX);
	}
}

// TODO: pin control states; every device has the default state only.
static int pinctrl_pm_select_default_state(struct device *dev) { return 0; }
static int pinctrl_pm_select_sleep_state(struct device *dev) { return 0; }

static struct amba_pl011_data *pl011_plat(struct uart_amba_port *uap)
{
	return uap->port.dev ? (struct amba_pl011_data *)uap->port.dev->platform_data : nullptr;
}

extern "C" int pl011_hwinit(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	int retval;

	(void)pinctrl_pm_select_default_state(port->dev);
	retval = clk_prepare_enable(uap->clk);
	if (retval)
		return retval;
	uap->port.uartclk = (unsigned int)clk_get_rate(uap->clk);

	pl011_write(UART011_OEIS | UART011_BEIS | UART011_PEIS | UART011_FEIS | UART011_RTIS | UART011_RXIS, uap,
		    REG_ICR);
	// The IRQ is requested with the saved mask; start with receive enabled.
	uap->im = pl011_read(uap, REG_IMSC);
	pl011_write(UART011_RTIM | UART011_RXIM, uap, REG_IMSC);

	struct amba_pl011_data *plat = pl011_plat(uap);
	if (plat && plat->init)
		plat->init();
	return 0;
}

static int pl011_allocate_irq(struct uart_amba_port *uap)
{
	pl011_write(uap->im, uap, REG_IMSC);
	return request_irq(uap->port.irq, pl011_int, IRQR_SHARED, "uart-pl011", uap);
}

static void pl011_enable_interrupts(struct uart_amba_port *uap)
{
	unsigned long flags;
	unsigned int i;

	uart_port_lock_irqsave(&uap->port, &flags);
	// Drop what arrived while the port was closed, a bounded amount of it.
	pl011_write(UART011_RTIS | UART011_RXIS, uap, REG_ICR);
	for (i = 0; i < uap->fifosize * 2; ++i) {
		if (pl011_read(uap, REG_FR) & UART01x_FR_RXFE)
			break;
		(void)pl011_read(uap, REG_DR);
	}
	uap->im = UART011_RTIM;
	if (!pl011_dma_rx_running(uap))
		uap->im |= UART011_RXIM;
	pl011_write(uap->im, uap, REG_IMSC);
	uart_port_unlock_irqrestore(&uap->port, flags);
}

static void pl011_disable_interrupts(struct uart_amba_port *uap)
{
	unsigned long flags;

	uart_port_lock_irqsave(&uap->port, &flags);
	uap->im = 0;
	pl011_write(uap->im, uap, REG_IMSC);
	pl011_write(0xffff, uap, REG_ICR);
	uart_port_unlock_irqrestore(&uap->port, flags);
}

extern "C" int pl011_startup(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned long flags;
	unsigned int cr;
	int retval;

	retval = pl011_hwinit(port);
	if (retval)
		return retval;
	retval = pl011_allocate_irq(uap);
	if (retval) {
		clk_disable_unprepare(uap->clk);
		return retval;
	}
	pl011_write(uap->vendor->ifls, uap, REG_IFLS);

	uart_port_lock_irqsave(port, &flags);
	cr = pl011_read(uap, REG_CR);
	cr &= UART011_CR_RTS | UART011_CR_DTR;
	cr |= UART01x_CR_UARTEN | UART011_CR_RXE;
	if (!(port->rs485.flags & SER_RS485_ENABLED))
		cr |= UART011_CR_TXE;
	pl011_write(cr, uap, REG_CR);
	uart_port_unlock_irqrestore(port, flags);

	uap->old_status = pl011_read(uap, REG_FR) & UART01x_FR_MODEM_ANY;

	pl011_dma_startup(uap);
	pl011_enable_interrupts(uap);
	return 0;
}

extern "C" int sbsa_uart_startup(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	int retval;

	retval = pl011_hwinit(port);
	if (retval)
		return retval;
	retval = pl011_allocate_irq(uap);
	if (retval)
		return retval;
	// The SBSA UART has no modem lines.
	uap->old_status = 0;
	pl011_enable_interrupts(uap);
	return 0;
}

static void pl011_shutdown_channel(struct uart_amba_port *uap, unsigned int lcrh)
{
	unsigned long val = pl011_read(uap, lcrh);

	val &= ~(unsigned long)(UART01x_LCRH_BRK | UART01x_LCRH_FEN);
	pl011_write((unsigned int)val, uap, lcrh);
}

static void pl011_disable_uart(struct uart_amba_port *uap)
{
	unsigned long flags;
	unsigned int cr;

	uap->port.status &= ~(UPSTAT_HW_CTS | UPSTAT_HW_RTS);
	uart_port_lock_irqsave(&uap->port, &flags);
	cr = pl011_read(uap, REG_CR);
	cr &= UART011_CR_RTS | UART011_CR_DTR;
	// The console keeps printing after the last close.
	cr |= UART01x_CR_UARTEN | UART011_CR_TXE;
	pl011_write(cr, uap, REG_CR);
	uart_port_unlock_irqrestore(&uap->port, flags);

	pl011_shutdown_channel(uap, REG_LCRH_RX);
	if (pl011_split_lcrh(uap))
		pl011_shutdown_channel(uap, REG_LCRH_TX);
}

extern "C" void pl011_shutdown(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);

	pl011_disable_interrupts(uap);
	pl011_dma_shutdown(uap);
	if ((port->rs485.flags & SER_RS485_ENABLED) && uap->rs485_tx_started)
		pl011_rs485_tx_stop(uap);
	free_irq(uap->port.irq, uap);
	uap->port.status &= ~(UPSTAT_HW_CTS | UPSTAT_HW_RTS);
	pl011_disable_uart(uap);

	clk_disable_unprepare(uap->clk);
	(void)pinctrl_pm_select_sleep_state(port->dev);
	struct amba_pl011_data *plat = pl011_plat(uap);
	if (plat && plat->exit)
		plat->exit();
	if (uap->port.ops->flush_buffer)
		uap->port.ops->flush_buffer(port);
}

extern "C" void sbsa_uart_shutdown(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);

	pl011_disable_interrupts(uap);
	free_irq(uap->port.irq, uap);
	if (uap->port.ops->flush_buffer)
		uap->port.ops->flush_buffer(port);
}

/* ---- Line settings ---- */

extern "C" void pl011_setup_status_masks(struct uart_port *port, struct ktermios *termios)
{
	port->read_status_mask = UART011_DR_OE | 255;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART011_DR_FE | UART011_DR_PE;
	if (termios->c_iflag & (IGNBRK | BRKINT | PARMRK))
		port->read_status_mask |= UART011_DR_BE;

	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART011_DR_FE | UART011_DR_PE;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART011_DR_BE;
		// With parity errors ignored too, overruns are dropped as well.
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART011_DR_OE;
	}
	// Without CREAD every character is dropped.
	if ((termios->c_cflag & CREAD) == 0)
		port->ignore_status_mask |= UART_DUMMY_DR_RX;
}

extern "C" unsigned int pl011_quot(unsigned int uartclk, unsigned int baud)
{
	if (baud > uartclk / 16)
		return (uartclk * 8 + baud / 2) / baud;
	return (uartclk * 4 + baud / 2) / baud;
}

extern "C" unsigned int pl011_lcr_h(unsigned int cflag, unsigned int fifosize)
{
	unsigned int lcr_h;

	switch (cflag & CSIZE) {
	case CS5:
		lcr_h = UART01x_LCRH_WLEN_5;
		break;
	case CS6:
		lcr_h = UART01x_LCRH_WLEN_6;
		break;
	case CS7:
		lcr_h = UART01x_LCRH_WLEN_7;
		break;
	default:
		lcr_h = UART01x_LCRH_WLEN_8;
		break;
	}
	if (cflag & CSTOPB)
		lcr_h |= UART01x_LCRH_STP2;
	if (cflag & PARENB) {
		lcr_h |= UART01x_LCRH_PEN;
		if (!(cflag & PARODD))
			lcr_h |= UART01x_LCRH_EPS;
		if (cflag & CMSPAR)
			lcr_h |= UART011_LCRH_SPS;
	}
	if (fifosize > 1)
		lcr_h |= UART01x_LCRH_FEN;
	return lcr_h;
}

extern "C" void pl011_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned int lcr_h, old_cr;
	unsigned long flags;
	unsigned int baud, quot, clkdiv;
	unsigned int bits;

	clkdiv = uap->vendor->oversampling ? 8 : 16;
	baud = uart_get_baud_rate(port, termios, old, 0, port->uartclk / clkdiv);
	// No rate fits (and none did before): keep the divisor the UART has.
	bool keep_divisor = baud == 0;
	quot = keep_divisor ? 0 : pl011_quot(port->uartclk, baud);
	lcr_h = pl011_lcr_h(termios->c_cflag, uap->fifosize);
	bits = tty_get_frame_size(termios->c_cflag);

	uart_port_lock_irqsave(port, &flags);

	if (!keep_divisor) {
		uart_update_timeout(port, termios->c_cflag, baud);
		uap->rs485_tx_drain_interval = DIV_ROUND_UP(bits * 1000u * 1000u, baud);
	}
	pl011_setup_status_masks(port, termios);

	if (UART_ENABLE_MS(port, termios->c_cflag))
		pl011_enable_ms(port);
	if (port->rs485.flags & SER_RS485_ENABLED)
		termios->c_cflag &= ~CRTSCTS;

	old_cr = pl011_read(uap, REG_CR);
	if (termios->c_cflag & CRTSCTS) {
		if (old_cr & UART011_CR_RTS)
			old_cr |= UART011_CR_RTSEN;
		old_cr |= UART011_CR_CTSEN;
		port->status |= UPSTAT_HW_CTS | UPSTAT_HW_RTS;
	} else {
		old_cr &= ~(UART011_CR_CTSEN | UART011_CR_RTSEN);
		port->status &= ~(UPSTAT_HW_CTS | UPSTAT_HW_RTS);
	}

	if (!keep_divisor) {
		if (uap->vendor->oversampling) {
			if (baud > port->uartclk / 16)
				old_cr |= ST_UART011_CR_OVSFACT;
			else
				old_cr &= ~ST_UART011_CR_OVSFACT;
			// The ST cell is off by a step at the highest rates.
			if (baud >= 3000000 && baud < 3250000 && quot > 1)
				quot -= 1;
			else if (baud > 3250000 && quot > 2)
				quot -= 2;
		}
		// The divisors only take effect with the line-control write after them.
		pl011_write(quot & 0x3f, uap, REG_FBRD);
		pl011_write(quot >> 6, uap, REG_IBRD);
	}
	pl011_write_lcr_h(uap, lcr_h);
	pl011_write(old_cr, uap, REG_CR);

	uart_port_unlock_irqrestore(port, flags);
}

extern "C" void sbsa_uart_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned long flags;

	tty_termios_encode_baud_rate(termios, uap->fixed_baud, uap->fixed_baud);
	// The SBSA UART's line settings are fixed.
	termios->c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
	termios->c_cflag &= ~(CMSPAR | CRTSCTS);
	termios->c_cflag |= CS8 | CLOCAL;

	uart_port_lock_irqsave(port, &flags);
	uart_update_timeout(port, CS8, uap->fixed_baud);
	pl011_setup_status_masks(port, termios);
	uart_port_unlock_irqrestore(port, flags);
}

extern "C" const char *pl011_type(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);

	return uap->port.type == PORT_AMBA ? uap->type : nullptr;
}

extern "C" void pl011_config_port(struct uart_port *port, int flags)
{
	if (flags & UART_CONFIG_TYPE)
		port->type = PORT_AMBA;
}

extern "C" int pl011_verify_port(struct uart_port *port, struct serial_struct *ser)
{
	int ret = 0;

	if (ser->type != PORT_TYPE_NONE && ser->type != PORT_AMBA)
		ret = -EINVAL;
	if (ser->irq < 0 || (unsigned int)ser->irq >= nr_irqs)
		ret = -EINVAL;
	if (ser->baud_base < 9600)
		ret = -EINVAL;
	if (port->mapbase != (resource_size_t)(unsigned long)ser->iomem_base)
		ret = -EINVAL;
	return ret;
}

extern "C" int pl011_rs485_config(struct uart_port *port, struct ktermios *termios, struct serial_rs485 *rs485)
{
	struct uart_amba_port *uap = to_uap(port);

	if (port->rs485.flags & SER_RS485_ENABLED)
		pl011_rs485_tx_stop(uap);

	// Automatic RTS would fight the direction switching.
	if (rs485->flags & SER_RS485_ENABLED) {
		u32 cr = pl011_read(uap, REG_CR);

		cr &= ~UART011_CR_RTSEN;
		pl011_write(cr, uap, REG_CR);
		port->status &= ~UPSTAT_HW_RTS;
	}
	return 0;
}

static void sbsa_uart_set_mctrl(struct uart_port *port, unsigned int mctrl) {}
static unsigned int sbsa_uart_get_mctrl(struct uart_port *port) { return 0; }

constinit const struct uart_ops amba_pl011_pops = {
	.tx_empty = pl011_tx_empty,
	.set_mctrl = pl011_set_mctrl,
	.get_mctrl = pl011_get_mctrl,
	.stop_tx = pl011_stop_tx,
	.start_tx = pl011_start_tx,
	.throttle = pl011_throttle_rx,
	.unthrottle = pl011_unthrottle_rx,
	.stop_rx = pl011_stop_rx,
	.enable_ms = pl011_enable_ms,
	.break_ctl = pl011_break_ctl,
	.startup = pl011_startup,
	.shutdown = pl011_shutdown,
	.flush_buffer = pl011_dma_flush_buffer,
	.set_termios = pl011_set_termios,
	.type = pl011_type,
	.config_port = pl011_config_port,
	.verify_port = pl011_verify_port,
};

constinit const struct uart_ops sbsa_uart_pops = {
	.tx_empty = pl011_tx_empty,
	.set_mctrl = sbsa_uart_set_mctrl,
	.get_mctrl = sbsa_uart_get_mctrl,
	.stop_tx = pl011_stop_tx,
	.start_tx = pl011_start_tx,
	.stop_rx = pl011_stop_rx,
	.startup = sbsa_uart_startup,
	.shutdown = sbsa_uart_shutdown,
	.set_termios = sbsa_uart_set_termios,
	.type = pl011_type,
	.config_port = pl011_config_port,
	.verify_port = pl011_verify_port,
};

/* ---- Ports and the console ---- */

constinit struct uart_amba_port *amba_ports[UART_NR];
static constinit bool seen_dev_with_alias;
static constinit bool seen_dev_without_alias;
// Console characters dropped because the UART did not take them in time.
constinit atomic_long_t pl011_console_dropped;


constinit struct console amba_console = {
	.name = "ttyAMA",
	.write = pl011_console_write,
	.device = uart_console_device,
	.setup = pl011_console_setup,
	.match = pl011_console_match,
	.flags = CON_PRINTBUFFER | CON_ANYTIME,
	.index = -1,
	.data = &amba_reg,
};

constinit struct uart_driver amba_reg = {
	.driver_name = "ttyAMA",
	.dev_name = "ttyAMA",
	.major = SERIAL_AMBA_MAJOR,
	.minor = SERIAL_AMBA_MINOR,
	.nr = UART_NR,
	.cons = &amba_console,
};

// The longest the console waits for the UART: twice the time the FIFO
// takes to drain at the current rate, and never less than 10 ms.
static unsigned long pl011_console_wait_us(const struct uart_port *port)
{
	unsigned long us = (unsigned long)(((u64)port->frame_time * port->fifosize * 2) / 1000);

	return us < 10000 ? 10000 : us;
}

// Polls the flags until (FR ^ invert) & mask is clear; false on time-out.
static bool pl011_wait_fr_clear(const struct uart_amba_port *uap, unsigned int mask, unsigned int invert,
				unsigned long limit_us)
{
	for (unsigned long waited = 0; (pl011_read(uap, REG_FR) ^ invert) & mask; waited++) {
		if (waited >= limit_us)
			return false;
		udelay(1);
	}
	return true;
}

extern "C" void pl011_console_putchar(struct uart_port *port, unsigned char ch)
{
	struct uart_amba_port *uap = to_uap(port);

	if (uap->console_stalled ||
	    !pl011_wait_fr_clear(uap, UART01x_FR_TXFF, 0, pl011_console_wait_us(port))) {
		// A UART that takes nothing must not stall every printer.
		uap->console_stalled = true;
		atomic_long_inc(&pl011_console_dropped);
		return;
	}
	pl011_write(ch, uap, REG_DR);
}

extern "C" void pl011_console_write(struct console *co, const char *s, unsigned int count)
{
	struct uart_amba_port *uap = amba_ports[co->index];
	unsigned int old_cr = 0, new_cr;
	unsigned long flags;
	int locked = 1;

	if (clk_enable(uap->clk))
		return;

	if (uap->port.sysrq) {
		locked = 0;
	} else if (oops_in_progress) {
		flags = 0;
		locked = spin_trylock(&uap->port.lock);
	} else {
		uart_port_lock_irqsave(&uap->port, &flags);
	}

	// Flow control must not hold the console back.
	if (!uap->vendor->always_enabled) {
		old_cr = pl011_read(uap, REG_CR);
		new_cr = old_cr & ~UART011_CR_CTSEN;
		new_cr |= UART01x_CR_UARTEN | UART011_CR_TXE;
		pl011_write(new_cr, uap, REG_CR);
	}

	uap->console_stalled = false;
	uart_console_write(&uap->port, s, count, pl011_console_putchar);

	// Let the last character leave before the control register goes back.
	if (!uap->console_stalled &&
	    !pl011_wait_fr_clear(uap, uap->vendor->fr_busy, uap->vendor->inv_fr, pl011_console_wait_us(&uap->port)))
		uap->console_stalled = true;

	if (!uap->vendor->always_enabled)
		pl011_write(old_cr, uap, REG_CR);

	if (locked)
		uart_port_unlock_irqrestore(&uap->port, flags);
	clk_disable(uap->clk);
}

extern "C" void pl011_console_get_options(struct uart_amba_port *uap, int *baud, int *parity, int *bits)
{
	if (!(pl011_read(uap, REG_CR) & UART01x_CR_UARTEN))
		return;

	unsigned int lcr_h = pl011_read(uap, REG_LCRH_TX);
	unsigned int ibrd, fbrd;

	*parity = 'n';
	if (lcr_h & UART01x_LCRH_PEN)
		*parity = lcr_h & UART01x_LCRH_EPS ? 'e' : 'o';
	*bits = (lcr_h & 0x60) == UART01x_LCRH_WLEN_7 ? 7 : 8;

	ibrd = pl011_read(uap, REG_IBRD);
	fbrd = pl011_read(uap, REG_FBRD);
	// A UART enabled with zero divisors (an emulator's reset state) has no rate.
	if (64 * ibrd + fbrd == 0)
		return;
	*baud = (int)(uap->port.uartclk * 4 / (64 * ibrd + fbrd));
	if (uap->vendor->oversampling && (pl011_read(uap, REG_CR) & ST_UART011_CR_OVSFACT))
		*baud *= 2;
}

extern "C" int pl011_console_setup(struct console *co, char *options)
{
	struct uart_amba_port *uap;
	int baud = 38400, bits = 8, parity = 'n', flow = 'n';
	int ret;

	if (co->index >= UART_NR)
		co->index = 0;
	uap = amba_ports[co->index];
	if (!uap)
		return -ENODEV;

	(void)pinctrl_pm_select_default_state(uap->port.dev);
	ret = clk_prepare(uap->clk);
	if (ret)
		return ret;
	struct amba_pl011_data *plat = pl011_plat(uap);
	if (plat && plat->init)
		plat->init();
	uap->port.uartclk = (unsigned int)clk_get_rate(uap->clk);

	if (uap->vendor->fixed_options) {
		baud = (int)uap->fixed_baud;
	} else if (options) {
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	} else {
		pl011_console_get_options(uap, &baud, &parity, &bits);
	}
	return uart_set_options(&uap->port, co, baud, parity, bits, flow);
}

extern "C" int pl011_console_match(struct console *co, char *name, int idx, char *options)
{
	unsigned char iotype;
	resource_size_t addr;

	if (strcmp(name, "qdf2400_e44") != 0 && strcmp(name, "pl011") != 0)
		return -ENODEV;
	if (uart_parse_earlycon(options, &iotype, &addr, &options))
		return -ENODEV;
	if (iotype != IOKIND_MEM8 && iotype != IOKIND_MEM32)
		return -ENODEV;

	for (int i = 0; i < UART_NR; i++) {
		struct uart_port *port;

		if (!amba_ports[i])
			continue;
		port = &amba_ports[i]->port;
		if (port->mapbase != addr)
			continue;
		co->index = (short)i;
		port->cons = co;
		return pl011_console_setup(co, options);
	}
	return -ENODEV;
}

/* ---- Early consoles ---- */

// Before the driver the rate is unknown: wait at most 10 ms for the UART.
#define EARLY_WAIT_US 10000

constinit atomic_long_t pl011_early_dropped;

static bool early_wait(struct uart_port *port, u32 mask, u32 want)
{
	for (unsigned long waited = 0; (readl_relaxed(port->membase + UART01x_FR) & mask) != want; waited++) {
		if (waited >= EARLY_WAIT_US) {
			atomic_long_inc(&pl011_early_dropped);
			return false;
		}
		udelay(1);
	}
	return true;
}

extern "C" void pl011_putc(struct uart_port *port, unsigned char c)
{
	if (!early_wait(port, UART01x_FR_TXFF, 0))
		return;
	if (port->iotype == IOKIND_MEM32)
		writel_relaxed(c, port->membase + UART01x_DR);
	else
		writeb_relaxed(c, port->membase + UART01x_DR);
	(void)early_wait(port, UART01x_FR_BUSY, 0);
}

extern "C" void pl011_early_write(struct console *con, const char *s, unsigned int n)
{
	struct earlycon_device *dev = (struct earlycon_device *)con->data;

	uart_console_write(&dev->port, s, n, pl011_putc);
}

extern "C" int pl011_early_console_setup(struct earlycon_device *device, const char *opt)
{
	if (!device->port.membase)
		return -ENODEV;
	device->con->write = pl011_early_write;
	device->con->read = nullptr;
	return 0;
}

// The QDF2400's busy flag is unusable (erratum 44): wait for an empty FIFO.
extern "C" void qdf2400_e44_putc(struct uart_port *port, unsigned char c)
{
	if (!early_wait(port, UART01x_FR_TXFF, 0))
		return;
	writel_relaxed(c, port->membase + UART01x_DR);
	(void)early_wait(port, UART011_FR_TXFE, UART011_FR_TXFE);
}

extern "C" void qdf2400_e44_early_write(struct console *con, const char *s, unsigned int n)
{
	struct earlycon_device *dev = (struct earlycon_device *)con->data;

	uart_console_write(&dev->port, s, n, qdf2400_e44_putc);
}

extern "C" int qdf2400_e44_early_console_setup(struct earlycon_device *device, const char *opt)
{
	if (!device->port.membase)
		return -ENODEV;
	device->con->write = qdf2400_e44_early_write;
	return 0;
}

OF_EARLYCON_DECLARE(pl011, "arm,pl011", pl011_early_console_setup);
OF_EARLYCON_DECLARE(pl011, "arm,sbsa-uart", pl011_early_console_setup);
// Named on the command line only: no compatible.
OF_EARLYCON_DECLARE(qdf2400_e44, "", qdf2400_e44_early_console_setup);

/* ---- Probe and registration ---- */

static int pl011_find_free_port(void)
{
	for (int i = 0; i < UART_NR; i++)
		if (!amba_ports[i])
			return i;
	return -EBUSY;
}

static int pl011_probe_dt_alias(int index, struct device *dev)
{
	struct device_node *np = dev->of_node;
	int ret;

	if (!np)
		return index;

	ret = of_alias_get_id(np, "serial");
	if (ret < 0) {
		seen_dev_without_alias = true;
		ret = index;
	} else {
		seen_dev_with_alias = true;
		if (ret >= UART_NR || amba_ports[ret]) {
			dev_warn(dev, "requested serial port %d  not available.\n", ret);
			ret = index;
		}
	}
	if (seen_dev_with_alias && seen_dev_without_alias)
		dev_warn(dev,
			 "aliased and non-aliased serial devices found in device tree. Serial port enumeration may be unpredictable.\n");
	return ret;
}

static int pl011_setup_port(struct device *dev, struct uart_amba_port *uap, struct resource *mmiobase, int index)
{
	void __iomem *base;
	int ret;

	base = devm_ioremap_resource(dev, mmiobase);
	if (IS_ERR(base))
		return (int)PTR_ERR(base);

	index = pl011_probe_dt_alias(index, dev);

	uap->port.dev = dev;
	uap->port.mapbase = mmiobase->start;
	uap->port.membase = (unsigned char *)base;
	uap->port.fifosize = uap->fifosize;
	uap->port.has_sysrq = 1;
	uap->port.flags = UPF_CONFIG_ON_ADD;
	uap->port.line = (unsigned int)index;

	ret = uart_get_rs485_mode(&uap->port);
	if (ret)
		return ret;
	amba_ports[index] = uap;
	return 0;
}

static void pl011_unregister_port(struct uart_amba_port *uap)
{
	bool busy = false;

	for (int i = 0; i < UART_NR; i++) {
		if (amba_ports[i] == uap)
			amba_ports[i] = nullptr;
		else if (amba_ports[i])
			busy = true;
	}
	pl011_dma_remove(uap);
	if (!busy)
		uart_unregister_driver(&amba_reg);
}

static int pl011_register_port(struct uart_amba_port *uap)
{
	int ret;

	// Nothing may interrupt before the port is set up.
	pl011_write(0, uap, REG_IMSC);
	pl011_write(0xffff, uap, REG_ICR);

	if (!amba_reg.state) {
		ret = uart_register_driver(&amba_reg);
		if (ret < 0) {
			dev_err(uap->port.dev, "Failed to register AMBA-PL011 driver\n");
			for (int i = 0; i < UART_NR; i++)
				if (amba_ports[i] == uap)
					amba_ports[i] = nullptr;
			return ret;
		}
	}
	ret = uart_add_one_port(&amba_reg, &uap->port);
	if (ret)
		pl011_unregister_port(uap);
	return ret;
}

static int pl011_get_rs485_mode_io_width(struct uart_amba_port *uap, struct device *dev)
{
	u32 val;

	if (device_property_read_u32(dev, "reg-io-width", &val))
		return 0;
	switch (val) {
	case 1:
		uap->port.iotype = IOKIND_MEM8;
		return 0;
	case 4:
		uap->port.iotype = IOKIND_MEM32;
		return 0;
	default:
		dev_warn(dev, "unsupported reg-io-width (%d)\n", (int)val);
		return -EINVAL;
	}
}

static constexpr struct serial_rs485 pl011_rs485_supported = {
	.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX,
	.delay_rts_before_send = 1,
	.delay_rts_after_send = 1,
};

extern "C" int pl011_probe(struct amba_device *dev, const struct amba_id *id)
{
	struct uart_amba_port *uap;
	const struct vendor_data *vendor = (const struct vendor_data *)id->data;
	int portnr, ret;

	portnr = pl011_find_free_port();
	if (portnr < 0)
		return portnr;

	uap = (struct uart_amba_port *)devm_kzalloc(&dev->dev, sizeof(*uap), GFP_KERNEL);
	if (!uap)
		return -ENOMEM;
	uap->clk = devm_clk_get(&dev->dev, nullptr);
	if (IS_ERR(uap->clk))
		return (int)PTR_ERR(uap->clk);
	// Known before the port registers: its report gives the base rate.
	uap->port.uartclk = (unsigned int)clk_get_rate(uap->clk);

	uap->reg_offset = vendor->reg_offset;
	uap->vendor = vendor;
	uap->fifosize = vendor->get_fifosize(dev);
	uap->port.iotype = vendor->access_32b ? IOKIND_MEM32 : IOKIND_MEM8;
	uap->port.irq = dev->irq[0];
	uap->port.ops = &amba_pl011_pops;
	uap->port.rs485_config = pl011_rs485_config;
	uap->port.rs485_supported = pl011_rs485_supported;
	snprintf(uap->type, sizeof(uap->type), "PL011 rev%u", amba_rev(dev));

	ret = pl011_get_rs485_mode_io_width(uap, &dev->dev);
	if (ret)
		return ret;

	ret = pl011_setup_port(&dev->dev, uap, &dev->res, portnr);
	if (ret)
		return ret;
	amba_set_drvdata(dev, uap);
	return pl011_register_port(uap);
}

extern "C" void pl011_remove(struct amba_device *dev)
{
	struct uart_amba_port *uap = (struct uart_amba_port *)amba_get_drvdata(dev);

	uart_remove_one_port(&amba_reg, &uap->port);
	pl011_unregister_port(uap);
}

extern "C" int pl011_suspend(struct device *dev)
{
	struct uart_amba_port *uap = (struct uart_amba_port *)dev_get_drvdata(dev);

	if (!uap)
		return -EINVAL;
	return uart_suspend_port(&amba_reg, &uap->port);
}

extern "C" int pl011_resume(struct device *dev)
{
	struct uart_amba_port *uap = (struct uart_amba_port *)dev_get_drvdata(dev);

	if (!uap)
		return -EINVAL;
	return uart_resume_port(&amba_reg, &uap->port);
}

constinit const struct dev_pm_ops pl011_dev_pm_ops = {
	.suspend = pl011_suspend,
	.resume = pl011_resume,
	.freeze = pl011_suspend,
	.thaw = pl011_resume,
	.poweroff = pl011_suspend,
	.restore = pl011_resume,
};

extern "C" int sbsa_uart_probe(struct platform_device *pdev)
{
	struct uart_amba_port *uap;
	struct resource *r;
	int portnr, ret;
	int baudrate;

	if (pdev->dev.of_node) {
		u32 speed;

		ret = of_property_read_u32(pdev->dev.of_node, "current-speed", &speed);
		if (ret)
			return ret;
		baudrate = (int)speed;
	} else {
		baudrate = 115200;
	}

	portnr = pl011_find_free_port();
	if (portnr < 0)
		return portnr;
	uap = (struct uart_amba_port *)devm_kzalloc(&pdev->dev, sizeof(*uap), GFP_KERNEL);
	if (!uap)
		return -ENOMEM;
	ret = platform_get_irq(pdev, 0);
	if (ret < 0)
		return ret;
	uap->port.irq = (unsigned int)ret;

	uap->vendor = &vendor_sbsa;
	uap->reg_offset = vendor_sbsa.reg_offset;
	uap->fifosize = 32;
	uap->port.iotype = IOKIND_MEM32;
	uap->port.ops = &sbsa_uart_pops;
	uap->fixed_baud = (unsigned int)baudrate;
	snprintf(uap->type, sizeof(uap->type), "SBSA");

	r = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	ret = pl011_setup_port(&pdev->dev, uap, r, portnr);
	if (ret)
		return ret;
	platform_set_drvdata(pdev, uap);
	return pl011_register_port(uap);
}

extern "C" int sbsa_uart_remove(struct platform_device *pdev)
{
	struct uart_amba_port *uap = (struct uart_amba_port *)platform_get_drvdata(pdev);

	uart_remove_one_port(&amba_reg, &uap->port);
	pl011_unregister_port(uap);
	return 0;
}

constinit const struct of_device_id sbsa_uart_of_match[] = {
	{ .compatible = "arm,sbsa-uart" },
	{},
};

constinit struct platform_driver arm_sbsa_uart_platform_driver = {
	.probe = sbsa_uart_probe,
	.remove = sbsa_uart_remove,
	.driver = {
		.name = "sbsa-uart",
		.suppress_bind_attrs = true,
		.of_match_table = sbsa_uart_of_match,
		.pm = &pl011_dev_pm_ops,
	},
};

constinit const struct amba_id pl011_ids[] = {
	{ .id = 0x00041011, .mask = 0x000fffff, .data = (void *)&vendor_arm },
	{ .id = 0x00380802, .mask = 0x00ffffff, .data = (void *)&vendor_st },
	{ 0, 0, nullptr },
};

constinit struct amba_driver pl011_driver = {
	.drv = {
		.name = "uart-pl011",
		.suppress_bind_attrs = true,
		.pm = &pl011_dev_pm_ops,
	},
	.probe = pl011_probe,
	.remove = pl011_remove,
	.id_table = pl011_ids,
};

extern "C" int __init pl011_init(void)
{
	pr_info("Serial: AMBA PL011 UART driver\n");
	if (platform_driver_register(&arm_sbsa_uart_platform_driver))
		pr_warn("could not register SBSA UART platform driver\n");
	return amba_driver_register(&pl011_driver);
}

extern "C" void pl011_exit(void)
{
	platform_driver_unregister(&arm_sbsa_uart_platform_driver);
	amba_driver_unregister(&pl011_driver);
}

// Early, so that the console is there before the ordinary drivers.
arch_initcall(pl011_init);
