// The "ttyFK" fake UART test driver (see ktest_ttyfk.h).
#include "ktest_ttyfk.h"
#include <telvo/tty_flip.h>
#include <telvo/init.h>
#include <telvo/bug.h>
#include <telvo/string.h>
#include <telvo/errno.h>

constinit struct ttyfk_model ttyfk;
constinit struct uart_port ttyfk_port;

namespace {

void note(struct uart_port *port, enum ttyfk_op op)
{
	ttyfk.calls[op]++;
	if (spin_is_locked(&port->lock))
		ttyfk.locked[op]++;
}

unsigned int fk_tx_empty(struct uart_port *port)
{
	note(port, FK_TX_EMPTY);
	if (!ttyfk.stuck)
		ttyfk.fifo = ttyfk.fifo > ttyfk.drain ? ttyfk.fifo - ttyfk.drain : 0;
	return ttyfk.fifo ? 0 : TIOCSER_TEMT;
}

void fk_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	note(port, FK_SET_MCTRL);
	ttyfk.mctrl_out = mctrl;
}

unsigned int fk_get_mctrl(struct uart_port *port)
{
	note(port, FK_GET_MCTRL);
	return ttyfk.msr;
}

void fk_stop_tx(struct uart_port *port)
{
	note(port, FK_STOP_TX);
}

// The transmitter takes everything at once into the capture buffer; the
// FIFO count models what still has to leave the wire.
void fk_start_tx(struct uart_port *port)
{
	struct circ_buf *xmit = &port->state->xmit;

	note(port, FK_START_TX);
	if (port->x_char) {
		if (ttyfk.nsent < sizeof(ttyfk.sent))
			ttyfk.sent[ttyfk.nsent++] = (char)port->x_char;
		port->x_char = 0;
		port->icount.tx++;
	}
	if (!xmit->buf || uart_tx_stopped(port))
		return;
	while (!uart_circ_empty(xmit)) {
		if (ttyfk.nsent < sizeof(ttyfk.sent))
			ttyfk.sent[ttyfk.nsent++] = xmit->buf[xmit->tail];
		ttyfk.fifo++;
		uart_xmit_advance(port, 1);
	}
}

void fk_throttle(struct uart_port *port)
{
	note(port, FK_THROTTLE);
}

void fk_unthrottle(struct uart_port *port)
{
	note(port, FK_UNTHROTTLE);
}

void fk_stop_rx(struct uart_port *port)
{
	note(port, FK_STOP_RX);
}

void fk_enable_ms(struct uart_port *port)
{
	note(port, FK_ENABLE_MS);
}

void fk_break_ctl(struct uart_port *port, int ctl)
{
	note(port, FK_BREAK_CTL);
}

int fk_startup(struct uart_port *port)
{
	note(port, FK_STARTUP);
	return ttyfk.startup_error;
}

void fk_shutdown(struct uart_port *port)
{
	note(port, FK_SHUTDOWN);
}

void fk_flush_buffer(struct uart_port *port)
{
	note(port, FK_FLUSH_BUFFER);
}

void fk_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	note(port, FK_SET_TERMIOS);
	unsigned int baud = uart_get_baud_rate(port, termios, old, 50, port->uartclk / 16);
	uart_update_timeout(port, termios->c_cflag, baud);
	ttyfk.last_cflag = termios->c_cflag;
}

void fk_pm(struct uart_port *port, unsigned int state, unsigned int old)
{
	note(port, FK_PM);
}

const char *fk_type(struct uart_port *port)
{
	return port->type == TTYFK_TYPE ? "FK" : nullptr;
}

void fk_release_port(struct uart_port *port)
{
	note(port, FK_RELEASE_PORT);
}

int fk_request_port(struct uart_port *port)
{
	note(port, FK_REQUEST_PORT);
	return ttyfk.request_error;
}

void fk_config_port(struct uart_port *port, int flags)
{
	note(port, FK_CONFIG_PORT);
	ttyfk.last_config_flags = (unsigned int)flags;
	if (flags & UART_CONFIG_TYPE)
		port->type = TTYFK_TYPE;
}

int fk_verify_port(struct uart_port *port, struct serial_struct *ser)
{
	note(port, FK_VERIFY_PORT);
	return 0;
}

int fk_rs485_config(struct uart_port *port, struct ktermios *termios, struct serial_rs485 *rs485)
{
	note(port, FK_RS485_CONFIG);
	return 0;
}

constinit const struct uart_ops ttyfk_ops = {
	.tx_empty = fk_tx_empty,
	.set_mctrl = fk_set_mctrl,
	.get_mctrl = fk_get_mctrl,
	.stop_tx = fk_stop_tx,
	.start_tx = fk_start_tx,
	.throttle = fk_throttle,
	.unthrottle = fk_unthrottle,
	.send_xchar = nullptr,
	.stop_rx = fk_stop_rx,
	.start_rx = nullptr,
	.enable_ms = fk_enable_ms,
	.break_ctl = fk_break_ctl,
	.startup = fk_startup,
	.shutdown = fk_shutdown,
	.flush_buffer = fk_flush_buffer,
	.set_termios = fk_set_termios,
	.set_ldisc = nullptr,
	.pm = fk_pm,
	.type = fk_type,
	.release_port = fk_release_port,
	.request_port = fk_request_port,
	.config_port = fk_config_port,
	.verify_port = fk_verify_port,
	.ioctl = nullptr,
};

int __init ttyfk_init(void)
{
	BUG_ON(uart_register_driver(&ttyfk_driver));
	ttyfk_init_port(&ttyfk_port, 1);
	ttyfk_reset();
	BUG_ON(uart_add_one_port(&ttyfk_driver, &ttyfk_port));
	return 0;
}

} // namespace

constinit struct uart_driver ttyfk_driver = {
	.owner = nullptr,
	.driver_name = "ttyfk",
	.dev_name = "ttyFK",
	.major = TTYFK_MAJOR,
	.minor = 0,
	.nr = TTYFK_LINES,
	.cons = nullptr,
	.state = nullptr,
	.tty_driver = nullptr,
};

late_initcall(ttyfk_init);

void ttyfk_init_port(struct uart_port *port, unsigned int line)
{
	memset(port, 0, sizeof(*port));
	port->mapbase = 0x1c0f0000;
	port->iotype = IOKIND_MEM32;
	port->uartclk = 1843200;
	port->fifosize = 16;
	port->type = TTYFK_TYPE;
	port->ops = &ttyfk_ops;
	port->line = line;
	port->rs485_config = fk_rs485_config;
	port->rs485_supported.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND;
	port->rs485_supported.delay_rts_before_send = 1;
	port->rs485_supported.delay_rts_after_send = 1;
}

void ttyfk_reset(void)
{
	memset(&ttyfk, 0, sizeof(ttyfk));
	ttyfk.drain = 1000000;
	ttyfk.msr = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
}

void ttyfk_receive(unsigned int status, unsigned int ch, unsigned int flag)
{
	struct uart_port *port = &ttyfk_port;
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	port->icount.rx++;
	uart_insert_char(port, status, 0x2 /* overrun bit of the model */, ch, flag);
	spin_unlock_irqrestore(&port->lock, flags);
	tty_flip_buffer_push(&port->state->port);
}

void ttyfk_set_msr(unsigned int bit, bool on)
{
	struct uart_port *port = &ttyfk_port;
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	if (on)
		ttyfk.msr |= bit;
	else
		ttyfk.msr &= ~bit;
	if (bit == TIOCM_CAR)
		uart_handle_dcd_change(port, on);
	else if (bit == TIOCM_CTS)
		uart_handle_cts_change(port, on);
	else if (bit == TIOCM_DSR)
		port->icount.dsr++;
	else if (bit == TIOCM_RNG)
		port->icount.rng++;
	wake_up_interruptible(&port->state->port.delta_msr_wait);
	spin_unlock_irqrestore(&port->lock, flags);
}
