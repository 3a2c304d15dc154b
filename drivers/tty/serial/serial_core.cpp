/*
 * The serial core: every UART driver registers a uart_driver, whose lines
 * become terminal lines, and attaches its ports to them. The core answers
 * the terminal requests by calling the driver's uart_ops and gives drivers
 * the baud-rate, receive-side, RS-485 and console helpers they share.
 */
#include <telvo/serial_core.h>
#include <telvo/tty_flip.h>
#include <telvo/tty_ldisc.h>
#include <telvo/device.h>
#include <telvo/sysfs.h>
#include <telvo/property.h>
#include <telvo/of.h>
#include <telvo/interrupt.h>
#include <telvo/irq.h>
#include <telvo/capability.h>
#include <telvo/security.h>
#include <telvo/seq_file.h>
#include <telvo/uaccess.h>
#include <telvo/slab.h>
#include <telvo/gfp.h>
#include <telvo/sprintf.h>
#include <telvo/kstrtox.h>
#include <telvo/ratelimit.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/math64.h>
#include <telvo/guard.h>
#include <telvo/bug.h>
#include <telvo/kernel.h>
#include <telvo/test_hooks.h>

#ifndef EL3HLT
#define EL3HLT 46
#endif
#ifndef ENOIOCTLCMD
#define ENOIOCTLCMD 515
#endif

// Console suspension switch of the console layer.
extern "C" bool console_suspend_enabled;

// Serialises adding and removing ports of all drivers.
static DEFINE_MUTEX(port_mutex);

namespace {

using PortLock = Guard<spinlock_t, IrqSave>;

constexpr unsigned int LOCKDOWN_TIOCSSERIAL_REASON = 12;
constexpr u64 FIFO_SLACK_NS = 20000000ULL;

// The "suspended" mark of a line that was open when the system slept.
constexpr long TTY_PORT_SUSPENDED_BIT = 1;

inline void tport_assign(struct tty_port *p, long bit, bool on)
{
	if (on)
		set_bit(bit, &p->iflags);
	else
		clear_bit(bit, &p->iflags);
}
inline bool tport_initialized(struct tty_port *p)
{
	return tty_port_initialized(p);
}
inline void tport_set_initialized(struct tty_port *p, bool on)
{
	tport_assign(p, TTY_PORT_INITIALIZED, on);
}
inline bool tport_suspended(struct tty_port *p)
{
	return test_bit(TTY_PORT_SUSPENDED_BIT, &p->iflags);
}
inline void tport_set_suspended(struct tty_port *p, bool on)
{
	tport_assign(p, TTY_PORT_SUSPENDED_BIT, on);
}
inline bool tport_active(struct tty_port *p)
{
	return tty_port_active(p);
}
inline void tport_set_active(struct tty_port *p, bool on)
{
	tport_assign(p, TTY_PORT_ACTIVE, on);
}

inline bool tty_io_error(struct tty_struct *tty)
{
	return test_bit(TTY_IO_ERROR, &tty->flags);
}

// A port reference: pins the attached port without locking it.
struct uart_port *uart_port_ref(struct uart_state *state)
{
	if (atomic_inc_not_zero(&state->refcount))
		return state->uart_port;
	return nullptr;
}

void uart_port_deref(struct uart_port *uport)
{
	if (atomic_dec_and_test(&uport->state->refcount))
		wake_up(&uport->state->remove_wait);
}

// A reference plus the port lock, dropped together by the destructor.
class PortRef {
public:
	explicit PortRef(struct uart_state *state, bool lock) : port_(uart_port_ref(state)), locked_(false)
	{
		if (port_ && lock) {
			spin_lock_irqsave(&port_->lock, flags_);
			locked_ = true;
		}
	}
	// The port lock is held exactly when locked_ says so.
	~PortRef() __no_thread_safety_analysis
	{
		if (!port_)
			return;
		if (locked_)
			spin_unlock_irqrestore(&port_->lock, flags_);
		uart_port_deref(port_);
	}
	PortRef(const PortRef &) = delete;
	PortRef &operator=(const PortRef &) = delete;
	struct uart_port *get() const { return port_; }
	void unlock() __no_thread_safety_analysis
	{
		if (locked_) {
			spin_unlock_irqrestore(&port_->lock, flags_);
			locked_ = false;
		}
	}

private:
	struct uart_port *port_;
	unsigned long flags_ = 0;
	bool locked_;
};

inline struct uart_port *uart_port_check(struct uart_state *state)
{
	return state->uart_port;
}

void uart_change_pm(struct uart_state *state, enum uart_pm_state pm_state)
{
	struct uart_port *port = uart_port_check(state);

	if (state->pm_state != pm_state) {
		if (port && port->ops->pm)
			port->ops->pm(port, pm_state, state->pm_state);
		state->pm_state = pm_state;
	}
}

void __uart_start(struct uart_state *state)
{
	struct uart_port *port = state->uart_port;

	if (port && !uart_tx_stopped(port))
		port->ops->start_tx(port);
}

void uart_start_locked(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	PortRef ref(state, true);
	__uart_start(state);
}

inline void uart_port_dtr_rts(struct uart_port *uport, bool active)
{
	if (active)
		uart_set_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
	else
		uart_clear_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
}

// The line settings: the driver's set_termios, then the flow-control state.
void uart_change_line_settings(struct tty_struct *tty, struct uart_state *state, const struct ktermios *old)
{
	struct uart_port *uport = uart_port_check(state);
	struct ktermios *termios;
	bool old_hw_stopped;

	if (!tty || uport->type == PORT_TYPE_NONE)
		return;
	termios = &tty->termios;
	uport->ops->set_termios(uport, termios, old);

	PortLock guard(&uport->lock);
	if (termios->c_cflag & CRTSCTS)
		uport->status |= UPSTAT_CTS_FLOW;
	else
		uport->status &= ~UPSTAT_CTS_FLOW;
	if (termios->c_cflag & CLOCAL)
		uport->status &= ~UPSTAT_WATCH_DCD;
	else
		uport->status |= UPSTAT_WATCH_DCD;

	old_hw_stopped = uport->hw_stopped;
	uport->hw_stopped = uart_softcts_mode(uport) && !(uport->ops->get_mctrl(uport) & TIOCM_CTS);
	if (uport->hw_stopped != old_hw_stopped) {
		if (!old_hw_stopped)
			uport->ops->stop_tx(uport);
		else
			__uart_start(state);
	}
}

bool uart_rs485_enabled(const struct uart_port *port)
{
	return port->rs485.flags & SER_RS485_ENABLED;
}

// Start-up of a line: ring buffer, power, the driver's startup.
int uart_port_startup(struct tty_struct *tty, struct uart_state *state, bool init_hw)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned long page;
	int retval;

	if (uport->type == PORT_TYPE_NONE)
		return 1;

	uart_change_pm(state, UART_PM_STATE_ON);

	page = get_zeroed_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	{
		PortRef ref(state, true);
		if (!state->xmit.buf) {
			state->xmit.buf = (char *)page;
			state->xmit.head = state->xmit.tail = 0;
			page = 0;
		}
	}
	if (page)
		free_page(page);

	retval = uport->ops->startup(uport);
	if (retval == 0) {
		if (uart_console(uport) && uport->cons->cflag) {
			tty->termios.c_cflag = uport->cons->cflag;
			tty->termios.c_ispeed = uport->cons->ispeed;
			tty->termios.c_ospeed = uport->cons->ospeed;
			uport->cons->cflag = 0;
			uport->cons->ispeed = 0;
			uport->cons->ospeed = 0;
		}
		uart_change_line_settings(tty, state, nullptr);
		if (init_hw && (tty->termios.c_cflag & CBAUD))
			uart_port_dtr_rts(uport, true);
	}

	// An administrator may still reconfigure a port that does not start.
	if (retval && capable(CAP_SYS_ADMIN))
		retval = 1;
	return retval;
}

void uart_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);

	wake_up_interruptible(&port->delta_msr_wait);
	if (uport) {
		uport->ops->shutdown(uport);
		synchronize_irq(uport->irq);
	}
}

void uart_free_xmit(struct uart_state *state)
{
	char *buf;
	{
		PortRef ref(state, true);
		buf = state->xmit.buf;
		state->xmit.buf = nullptr;
	}
	if (buf)
		free_page((unsigned long)buf);
}

} // namespace

extern "C" int uart_startup(struct tty_struct *tty, struct uart_state *state, bool init_hw);
extern "C" void uart_shutdown(struct tty_struct *tty, struct uart_state *state);

extern "C" int uart_startup(struct tty_struct *tty, struct uart_state *state, bool init_hw)
{
	struct tty_port *port = &state->port;
	int retval;

	if (tport_initialized(port))
		return 0;
	retval = uart_port_startup(tty, state, init_hw);
	if (retval)
		set_bit(TTY_IO_ERROR, &tty->flags);
	return retval;
}

extern "C" void uart_shutdown(struct tty_struct *tty, struct uart_state *state)
{
	struct uart_port *uport = uart_port_check(state);
	struct tty_port *port = &state->port;

	if (tty)
		set_bit(TTY_IO_ERROR, &tty->flags);

	if (tport_initialized(port)) {
		tport_set_initialized(port, false);
		// The console's settings survive to the next start-up.
		if (uport && uart_console(uport) && tty) {
			uport->cons->cflag = (int)tty->termios.c_cflag;
			uport->cons->ispeed = tty->termios.c_ispeed;
			uport->cons->ospeed = tty->termios.c_ospeed;
		}
		if (uport && (!tty || (tty->termios.c_cflag & HUPCL)))
			uart_port_dtr_rts(uport, false);
		uart_port_shutdown(port);
	}
	tport_set_suspended(port, false);
	uart_free_xmit(state);
}

extern "C" void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear)
{
	unsigned int old;

	PortLock guard(&port->lock);
	old = port->mctrl;
	port->mctrl = (old & ~clear) | set;
	if (old != port->mctrl && !uart_rs485_enabled(port))
		port->ops->set_mctrl(port, port->mctrl);
}

/* ---- Baud rates and timing ---- */

extern "C" void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud)
{
	u64 frame_time;

	// A rate of 0 (nothing fitted) keeps the old frame time.
	if (!baud)
		return;
	frame_time = (u64)tty_get_frame_size(cflag) * 1000000000ULL;
	port->frame_time = (unsigned int)DIV_ROUND_UP_ULL(frame_time, baud);
}

extern "C" unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios,
					   const struct ktermios *old, unsigned int min, unsigned int max)
{
	unsigned int try_, baud, altbaud;
	bool hung_up = false;
	upf_t flags = port->flags & UPF_SPD_BITS;

	switch (flags) {
	case UPF_SPD_57600:
		altbaud = 57600;
		break;
	case UPF_SPD_115200:
		altbaud = 115200;
		break;
	case UPF_SPD_230400:
		altbaud = 230400;
		break;
	case UPF_SPD_460800:
		altbaud = 460800;
		break;
	default:
		altbaud = 38400;
		break;
	}

	for (try_ = 0; try_ < 2; try_++) {
		baud = tty_termios_baud_rate(termios);
		if (try_ == 0 && baud == 38400)
			baud = altbaud;
		if (baud == 0) {
			hung_up = true;
			baud = 9600;
		}
		if (baud >= min && baud <= max)
			return baud;

		termios->c_cflag &= ~CBAUD;
		if (old) {
			baud = tty_termios_baud_rate(old);
			if (!hung_up)
				tty_termios_encode_baud_rate(termios, baud, baud);
			old = nullptr;
			continue;
		}
		if (!hung_up) {
			if (baud <= min)
				tty_termios_encode_baud_rate(termios, min + 1, min + 1);
			else
				tty_termios_encode_baud_rate(termios, max - 1, max - 1);
		}
	}
	WARN_ON(1);
	return 0;
}

extern "C" unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UPF_SPD_BITS) == UPF_SPD_CUSTOM)
		return port->custom_divisor;
	// No rate fitted: 0 tells the driver to keep its divisor.
	if (!baud)
		return 0;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

extern "C" unsigned long uart_fifo_timeout(struct uart_port *port)
{
	u64 fifo_timeout = (u64)READ_ONCE(port->frame_time) * port->fifosize + FIFO_SLACK_NS;
	unsigned long t = nsecs_to_jiffies(fifo_timeout);

	return t ? t : 1;
}

extern "C" unsigned long uart_poll_timeout(struct uart_port *port)
{
	unsigned long timeout = uart_fifo_timeout(port);

	return timeout > 6 ? (timeout / 2 - 2) : 1;
}

/* ---- Receive side ---- */

extern "C" void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun,
				 unsigned int ch, unsigned int flag)
{
	struct tty_port *tport = &port->state->port;

	if ((status & port->ignore_status_mask & ~overrun) == 0)
		if (tty_insert_flip_char(tport, (u8)ch, (u8)flag) == 0)
			++port->icount.buf_overrun;

	// An overrun comes after the character it followed.
	if (status & ~port->ignore_status_mask & overrun)
		if (tty_insert_flip_char(tport, 0, TTY_OVERRUN) == 0)
			++port->icount.buf_overrun;
}

extern "C" void uart_handle_dcd_change(struct uart_port *uport, bool active)
{
	struct tty_port *port = &uport->state->port;
	struct tty_struct *tty = port->tty;
	struct tty_ldisc *ld;

	if (tty) {
		ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->dcd_change)
				ld->ops->dcd_change(tty, active);
			tty_ldisc_deref(ld);
		}
	}

	uport->icount.dcd++;

	if (uport->status & UPSTAT_WATCH_DCD) {
		if (active)
			wake_up_interruptible(&port->open_wait);
		else if (tty)
			tty_hangup(tty);
	}
}

extern "C" void uart_handle_cts_change(struct uart_port *uport, bool active)
{
	uport->icount.cts++;

	if (uart_softcts_mode(uport)) {
		if (uport->hw_stopped) {
			if (active) {
				uport->hw_stopped = 0;
				uport->ops->start_tx(uport);
				uart_write_wakeup(uport);
			}
		} else if (!active) {
			uport->hw_stopped = 1;
			uport->ops->stop_tx(uport);
		}
	}
}

extern "C" void uart_write_wakeup(struct uart_port *port)
{
	struct uart_state *state = port->state;

	BUG_ON(!state);
	struct tty_struct *tty = tty_port_tty_get(&state->port);
	if (tty) {
		tty_wakeup(tty);
		tty_kref_put(tty);
	}
}

extern "C" void uart_xmit_advance(struct uart_port *up, unsigned int chars)
{
	struct circ_buf *xmit = &up->state->xmit;

	xmit->tail = (xmit->tail + (int)chars) & (XMIT_RING_SIZE - 1);
	up->icount.tx += chars;
}

extern "C" void uart_xchar_out(struct uart_port *uport, int offset)
{
	uport->serial_out(uport, offset, uport->x_char);
	uport->x_char = 0;
	uport->icount.tx++;
}

/*
 * SysRq over a serial line.
 * TODO: SysRq is not built; with it off the character after a break is data.
 */
static bool sysrq_enabled(void)
{
	return false;
}

static void run_sysrq(unsigned int ch)
{
	(void)ch;
}

extern "C" bool uart_try_toggle_sysrq(struct uart_port *port, unsigned int ch)
{
	// The enabling sequence is configured empty: nothing toggles.
	(void)port;
	(void)ch;
	return false;
}

extern "C" bool uart_handle_break(struct uart_port *port)
{
	struct uart_state *state = port->state;

	if (port->handle_break)
		port->handle_break(port);

	if (port->has_sysrq && uart_console(port)) {
		if (!port->sysrq) {
			port->sysrq = jiffies + SYSRQ_WINDOW_TICKS;
			if (!port->sysrq)
				port->sysrq = 1;
			return true;
		}
		port->sysrq = 0;
	}

	if (port->flags & UPF_BREAK_SAK) {
		// TODO: the secure-attention key is not built; the break is data.
		(void)state;
	}
	return false;
}

static bool uart_sysrq_char(struct uart_port *port, unsigned int ch, bool defer)
{
	if (!port->has_sysrq || !port->sysrq)
		return false;

	if (ch && time_before(jiffies, port->sysrq)) {
		if (sysrq_enabled()) {
			if (defer)
				port->sysrq_ch = ch;
			else
				run_sysrq(ch);
			port->sysrq = 0;
			return true;
		}
		if (uart_try_toggle_sysrq(port, ch))
			return true;
	}
	port->sysrq = 0;
	return false;
}

extern "C" bool uart_handle_sysrq_char(struct uart_port *port, unsigned int ch)
{
	return uart_sysrq_char(port, ch, false);
}

extern "C" bool uart_prepare_sysrq_char(struct uart_port *port, unsigned int ch)
{
	return uart_sysrq_char(port, ch, true);
}

extern "C" void uart_unlock_and_check_sysrq(struct uart_port *port)
{
	unsigned int sysrq_ch = port->sysrq_ch;

	port->sysrq_ch = 0;
	spin_unlock(&port->lock);
	if (sysrq_ch)
		run_sysrq(sysrq_ch);
}

extern "C" void uart_unlock_and_check_sysrq_irqrestore(struct uart_port *port, unsigned long flags)
{
	unsigned int sysrq_ch = port->sysrq_ch;

	port->sysrq_ch = 0;
	spin_unlock_irqrestore(&port->lock, flags);
	if (sysrq_ch)
		run_sysrq(sysrq_ch);
}

/* ---- RS-485 ---- */

static const char *uart_name(const struct uart_port *port)
{
	return port->name ? port->name : "";
}

#define rs485_warn(port, fmt, ...)                                                           \
	do {                                                                                 \
		static DEFINE_RATELIMIT_STATE(_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST); \
		if (__ratelimit(&_rs))                                                       \
			dev_warn((port)->dev, fmt, uart_name(port), (port)->line, ##__VA_ARGS__); \
	} while (0)

extern "C" void uart_sanitize_serial_rs485_delays(struct uart_port *port, struct serial_rs485 *rs485)
{
	if (!port->rs485_supported.delay_rts_before_send) {
		if (rs485->delay_rts_before_send)
			rs485_warn(port, "%s (%d): RTS delay before sending not supported\n");
		rs485->delay_rts_before_send = 0;
	} else if (rs485->delay_rts_before_send > RS485_RTS_DELAY_LIMIT) {
		rs485->delay_rts_before_send = RS485_RTS_DELAY_LIMIT;
		rs485_warn(port, "%s (%d): RTS delay before sending clamped to %u ms\n",
			   rs485->delay_rts_before_send);
	}

	if (!port->rs485_supported.delay_rts_after_send) {
		if (rs485->delay_rts_after_send)
			rs485_warn(port, "%s (%d): RTS delay after sending not supported\n");
		rs485->delay_rts_after_send = 0;
	} else if (rs485->delay_rts_after_send > RS485_RTS_DELAY_LIMIT) {
		rs485->delay_rts_after_send = RS485_RTS_DELAY_LIMIT;
		rs485_warn(port, "%s (%d): RTS delay after sending clamped to %u ms\n",
			   rs485->delay_rts_after_send);
	}
}

extern "C" void uart_sanitize_serial_rs485(struct uart_port *port, struct serial_rs485 *rs485)
{
	u32 supported_flags = port->rs485_supported.flags;

	if (!(rs485->flags & SER_RS485_ENABLED)) {
		memset(rs485, 0, sizeof(*rs485));
		return;
	}

	rs485->flags &= supported_flags;

	// Exactly one RTS polarity.
	if (!(rs485->flags & SER_RS485_RTS_ON_SEND) == !(rs485->flags & SER_RS485_RTS_AFTER_SEND)) {
		if (supported_flags & SER_RS485_RTS_ON_SEND) {
			rs485->flags |= SER_RS485_RTS_ON_SEND;
			rs485->flags &= ~SER_RS485_RTS_AFTER_SEND;
			rs485_warn(port, "%s (%d): invalid RTS setting, using RTS_ON_SEND instead\n");
		} else {
			rs485->flags |= SER_RS485_RTS_AFTER_SEND;
			rs485->flags &= ~SER_RS485_RTS_ON_SEND;
			rs485_warn(port, "%s (%d): invalid RTS setting, using RTS_AFTER_SEND instead\n");
		}
	}

	uart_sanitize_serial_rs485_delays(port, rs485);

	memset(rs485->padding0, 0, sizeof(rs485->padding0));
	memset(rs485->padding1, 0, sizeof(rs485->padding1));
}

extern "C" void uart_set_rs485_termination(struct uart_port *port, const struct serial_rs485 *rs485)
{
	if (!(rs485->flags & SER_RS485_ENABLED))
		return;
	// TODO: GPIOs are not built; no port has a termination output.
	(void)port;
}

extern "C" int uart_rs485_config(struct uart_port *port)
{
	struct serial_rs485 *rs485 = &port->rs485;
	int ret;

	if (!(rs485->flags & SER_RS485_ENABLED))
		return 0;

	uart_sanitize_serial_rs485(port, rs485);
	uart_set_rs485_termination(port, rs485);

	{
		PortLock guard(&port->lock);
		ret = port->rs485_config(port, nullptr, rs485);
	}
	if (ret)
		memset(rs485, 0, sizeof(*rs485));
	return ret;
}

extern "C" int uart_get_rs485_mode(struct uart_port *port)
{
	struct serial_rs485 *rs485conf = &port->rs485;
	struct device *dev = port->dev;
	u32 rs485_delay[2];
	int ret;

	if (!(port->rs485_supported.flags & SER_RS485_ENABLED))
		return 0;

	ret = device_property_read_u32_array(dev, "rs485-rts-delay", rs485_delay, 2);
	if (!ret) {
		rs485conf->delay_rts_before_send = rs485_delay[0];
		rs485conf->delay_rts_after_send = rs485_delay[1];
	} else {
		rs485conf->delay_rts_before_send = 0;
		rs485conf->delay_rts_after_send = 0;
	}
	uart_sanitize_serial_rs485_delays(port, rs485conf);

	rs485conf->flags &= ~(SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX |
			      SER_RS485_TERMINATE_BUS);
	rs485conf->flags |= SER_RS485_RTS_ON_SEND;
	if (device_property_read_bool(dev, "rs485-rx-during-tx"))
		rs485conf->flags |= SER_RS485_RX_DURING_TX;
	if (device_property_read_bool(dev, "telvo,rs485-enabled-at-boot-time"))
		rs485conf->flags |= SER_RS485_ENABLED;
	if (device_property_read_bool(dev, "rs485-rts-active-low")) {
		rs485conf->flags &= ~SER_RS485_RTS_ON_SEND;
		rs485conf->flags |= SER_RS485_RTS_AFTER_SEND;
	}

	// TODO: GPIOs are not built: the optional "rs485-term" output is absent.
	port->rs485_term_gpio = nullptr;
	return 0;
}

/* ---- Terminal operations ---- */

namespace {

int uart_install(struct tty_driver *driver, struct tty_struct *tty)
{
	struct uart_driver *drv = (struct uart_driver *)driver->driver_state;
	struct uart_state *state = drv->state + tty->index;

	tty->driver_data = state;
	return tty_standard_install(driver, tty);
}

} // namespace

namespace {

int uart_open(struct tty_struct *tty, struct file *filp)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	int retval = tty_port_open(&state->port, tty, filp);

	return retval > 0 ? 0 : retval;
}

void uart_close(struct tty_struct *tty, struct file *filp)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;

	if (!state) {
		struct uart_driver *drv = (struct uart_driver *)tty->driver->driver_state;
		struct tty_port *port = &drv->state[tty->index].port;

		Guard<spinlock_t, IrqSave> guard(&port->lock);
		--port->count;
		return;
	}
	pr_debug("uart_close(%d) called\n", tty->index);
	tty_port_close(tty->port, tty, filp);
}

int uart_write(struct tty_struct *tty, const u8 *buf, int count)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct circ_buf *circ;
	int c, ret = 0;

	if (WARN_ON(!state))
		return -EL3HLT;

	PortRef ref(state, true);
	circ = &state->xmit;
	if (!circ->buf)
		return 0;

	struct uart_port *port = ref.get();
	while (port) {
		int end = XMIT_RING_SIZE - 1 - circ->head;
		int n = (end + circ->tail) & (XMIT_RING_SIZE - 1);
		int space = n <= end ? n : end + 1;

		c = min(count, space);
		if (c <= 0)
			break;
		memcpy(circ->buf + circ->head, buf, c);
		circ->head = (circ->head + c) & (XMIT_RING_SIZE - 1);
		buf += c;
		count -= c;
		ret += c;
	}
	__uart_start(state);
	return ret;
}

int uart_put_char(struct tty_struct *tty, u8 c)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	PortRef ref(state, true);
	struct circ_buf *circ = &state->xmit;

	if (!circ->buf || !ref.get() || !uart_circ_chars_free(circ))
		return 0;
	circ->buf[circ->head] = (char)c;
	circ->head = (circ->head + 1) & (XMIT_RING_SIZE - 1);
	return 1;
}

void uart_flush_chars(struct tty_struct *tty)
{
	uart_start_locked(tty);
}

unsigned int uart_write_room(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	PortRef ref(state, true);

	return uart_circ_chars_free(&state->xmit);
}

unsigned int uart_chars_in_buffer(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	PortRef ref(state, true);

	return uart_circ_chars_pending(&state->xmit);
}

void uart_flush_buffer(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;

	if (WARN_ON(!state))
		return;
	pr_debug("uart_flush_buffer(%d) called\n", tty->index);
	{
		PortRef ref(state, true);
		struct uart_port *port = ref.get();
		if (port) {
			state->xmit.head = state->xmit.tail = 0;
			if (port->ops->flush_buffer)
				port->ops->flush_buffer(port);
		}
	}
	tty_wakeup(tty);
}

void uart_send_xchar(struct tty_struct *tty, u8 ch)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	PortRef ref(state, false);
	struct uart_port *port = ref.get();

	if (!port)
		return;
	if (port->ops->send_xchar) {
		port->ops->send_xchar(port, (char)ch);
		return;
	}
	PortLock guard(&port->lock);
	port->x_char = ch;
	if (ch)
		port->ops->start_tx(port);
}

// Throttling and its mirror image: the driver does what its status bits
// say the hardware does, the core the rest (RTS, then XOFF/XON).
void uart_flow_input(struct tty_struct *tty, bool throttle)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	upstat_t mask = UPSTAT_THROTTLE_ALWAYS;
	PortRef ref(state, false);
	struct uart_port *port = ref.get();

	if (!port)
		return;
	if (tty->termios.c_iflag & IXOFF)
		mask |= UPSTAT_HW_XOFF;
	if (tty->termios.c_cflag & CRTSCTS)
		mask |= UPSTAT_HW_RTS;

	void (*hook)(struct uart_port *) = throttle ? port->ops->throttle : port->ops->unthrottle;
	if ((port->status & mask) && hook) {
		hook(port);
		mask &= ~port->status;
	}
	if (mask & UPSTAT_HW_RTS)
		uart_update_mctrl(port, throttle ? 0 : TIOCM_RTS, throttle ? TIOCM_RTS : 0);
	if (mask & UPSTAT_HW_XOFF)
		uart_send_xchar(tty, tty->termios.c_cc[throttle ? VSTOP : VSTART]);
}

void uart_throttle(struct tty_struct *tty)
{
	uart_flow_input(tty, true);
}

void uart_unthrottle(struct tty_struct *tty)
{
	uart_flow_input(tty, false);
}

void uart_stop(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	PortRef ref(state, true);

	if (ref.get())
		ref.get()->ops->stop_tx(ref.get());
}

void uart_start(struct tty_struct *tty)
{
	uart_start_locked(tty);
}

int uart_tiocmget(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	int result;

	Guard<struct mutex> guard(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport || tty_io_error(tty))
		return -EIO;
	{
		PortLock lock(&uport->lock);
		result = (int)(uport->mctrl | uport->ops->get_mctrl(uport));
	}
	return result;
}

int uart_tiocmset(struct tty_struct *tty, unsigned int set, unsigned int clear)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;

	Guard<struct mutex> guard(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport || tty_io_error(tty))
		return -EIO;
	uart_update_mctrl(uport, set, clear);
	return 0;
}

int uart_break_ctl(struct tty_struct *tty, int break_state)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;

	Guard<struct mutex> guard(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return -EIO;
	if (uport->type != PORT_TYPE_NONE && uport->ops->break_ctl)
		uport->ops->break_ctl(uport, break_state);
	return 0;
}

void uart_set_termios(struct tty_struct *tty, const struct ktermios *old_termios)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned int cflag = tty->termios.c_cflag;
	unsigned int iflag_mask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK;
	bool sw_changed = false;

	Guard<struct mutex> guard(&state->port.mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return;

	// Drivers doing software flow themselves also care about IXON/IXOFF/IXANY.
	if (uport->flags & UPF_DRIVER_SOFT_FLOW) {
		iflag_mask |= IXANY | IXON | IXOFF;
		sw_changed = tty->termios.c_cc[VSTART] != old_termios->c_cc[VSTART] ||
			     tty->termios.c_cc[VSTOP] != old_termios->c_cc[VSTOP];
	}

	if ((cflag ^ old_termios->c_cflag) == 0 && tty->termios.c_ospeed == old_termios->c_ospeed &&
	    tty->termios.c_ispeed == old_termios->c_ispeed &&
	    ((tty->termios.c_iflag ^ old_termios->c_iflag) & iflag_mask) == 0 && !sw_changed)
		return;

	uart_change_line_settings(tty, state, old_termios);
	cflag = tty->termios.c_cflag;

	if ((old_termios->c_cflag & CBAUD) && !(cflag & CBAUD)) {
		uart_clear_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
	} else if (!(old_termios->c_cflag & CBAUD) && (cflag & CBAUD)) {
		unsigned int mask = TIOCM_DTR;

		if (!(cflag & CRTSCTS) || !test_bit(TTY_THROTTLED, &tty->flags))
			mask |= TIOCM_RTS;
		uart_set_mctrl(uport, mask);
	}
}

void uart_set_ldisc(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;

	Guard<struct mutex> guard(&state->port.mutex);
	struct uart_port *uport = uart_port_check(state);
	if (uport && uport->ops->set_ldisc && tport_initialized(&state->port))
		uport->ops->set_ldisc(uport, &tty->termios);
}

void uart_wait_until_sent(struct tty_struct *tty, int timeout)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned long char_time, expire, fifo_timeout;
	PortRef ref(state, false);
	struct uart_port *port = ref.get();

	if (!port)
		return;
	if (port->type == PORT_TYPE_NONE || port->fifosize == 0)
		return;

	char_time = nsecs_to_jiffies(port->frame_time / 5);
	if (!char_time)
		char_time = 1;
	if (timeout && (unsigned long)timeout < char_time)
		char_time = (unsigned long)timeout;

	if (!uart_cts_enabled(port)) {
		// Without CTS flow the FIFO cannot stay full for long.
		fifo_timeout = uart_fifo_timeout(port);
		if (timeout == 0 || (unsigned long)timeout > 2 * fifo_timeout)
			timeout = (int)(2 * fifo_timeout);
	}

	expire = jiffies + (unsigned long)timeout;
	pr_debug("uart_wait_until_sent(%u), jiffies=%lu, expire=%lu...\n", port->line, jiffies, expire);

	while (!port->ops->tx_empty(port)) {
		msleep_interruptible(jiffies_to_msecs(char_time));
		if (signal_pending(current))
			break;
		if (timeout && time_after(jiffies, expire))
			break;
	}
}

void uart_hangup(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;

	pr_debug("uart_hangup(%d)\n", tty->index);

	Guard<struct mutex> guard(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	WARN(!uport, "hangup of detached port!\n");

	if (tport_active(port)) {
		uart_flush_buffer(tty);
		uart_shutdown(tty, state);
		{
			Guard<spinlock_t, IrqSave> lock(&port->lock);
			port->count = 0;
		}
		tport_set_active(port, false);
		tty_port_tty_set(port, nullptr);
		if (uport && !uart_console(uport))
			uart_change_pm(state, UART_PM_STATE_OFF);
		wake_up_interruptible(&port->open_wait);
		wake_up_interruptible(&port->delta_msr_wait);
	}
}

int uart_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_icount cnow;
	PortRef ref(state, false);
	struct uart_port *uport = ref.get();

	if (!uport)
		return -EIO;
	{
		PortLock guard(&uport->lock);
		memcpy(&cnow, &uport->icount, sizeof(cnow));
	}
	icount->cts = (int)cnow.cts;
	icount->dsr = (int)cnow.dsr;
	icount->rng = (int)cnow.rng;
	icount->dcd = (int)cnow.dcd;
	icount->rx = (int)cnow.rx;
	icount->tx = (int)cnow.tx;
	icount->frame = (int)cnow.frame;
	icount->overrun = (int)cnow.overrun;
	icount->parity = (int)cnow.parity;
	icount->brk = (int)cnow.brk;
	icount->buf_overrun = (int)cnow.buf_overrun;
	return 0;
}

// The snapshot behind get-serial-info and the sysfs attributes.
int uart_get_info(struct tty_port *port, struct serial_struct *retinfo)
{
	struct uart_state *state = container_of(port, struct uart_state, port);

	Guard<struct mutex> guard(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return -ENODEV;

	retinfo->type = (int)uport->type;
	retinfo->line = (int)uport->line;
	retinfo->port = (unsigned int)uport->iobase;
	retinfo->irq = (int)uport->irq;
	retinfo->flags = (int)(u32)uport->flags;
	retinfo->xmit_fifo_size = (int)uport->fifosize;
	retinfo->baud_base = (int)(uport->uartclk / 16);
	retinfo->close_delay = (unsigned short)(jiffies_to_msecs(port->close_delay) / 10);
	retinfo->closing_wait = port->closing_wait == ASYNC_CLOSING_WAIT_NONE
					? ASYNC_CLOSING_WAIT_NONE
					: (unsigned short)(jiffies_to_msecs(port->closing_wait) / 10);
	retinfo->custom_divisor = (int)uport->custom_divisor;
	retinfo->hub6 = uport->hub6;
	retinfo->io_type = (char)uport->iotype;
	retinfo->iomem_reg_shift = uport->regshift;
	retinfo->iomem_base = (unsigned char *)(uintptr_t)uport->mapbase;
	return 0;
}

int uart_get_info_user(struct tty_struct *tty, struct serial_struct *ss)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;

	return uart_get_info(&state->port, ss) < 0 ? -EIO : 0;
}

int uart_set_info(struct tty_struct *tty, struct tty_port *port, struct uart_state *state,
		  struct serial_struct *new_info)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned long new_port;
	unsigned int change_irq, change_port, closing_wait;
	unsigned int old_custom_divisor, close_delay;
	upf_t old_flags, new_flags;
	int retval;

	if (!uport)
		return -EIO;

	new_port = new_info->port;
	close_delay = msecs_to_jiffies((unsigned int)new_info->close_delay * 10);
	closing_wait = new_info->closing_wait == ASYNC_CLOSING_WAIT_NONE
			       ? ASYNC_CLOSING_WAIT_NONE
			       : msecs_to_jiffies((unsigned int)new_info->closing_wait * 10);

	change_irq = !(uport->flags & UPF_LOCKED_PORT) && (unsigned int)new_info->irq != uport->irq;
	change_port = !(uport->flags & UPF_LOCKED_PORT) &&
		      (new_port != uport->iobase || (uintptr_t)new_info->iomem_base != uport->mapbase ||
		       (unsigned int)new_info->hub6 != uport->hub6 || (u8)new_info->io_type != uport->iotype ||
		       new_info->iomem_reg_shift != uport->regshift || (unsigned int)new_info->type != uport->type);

	old_flags = uport->flags;
	new_flags = (upf_t)(s64)new_info->flags;
	old_custom_divisor = uport->custom_divisor;

	if (!(uport->flags & UPF_LOCKED_PORT)) {
		// 16 times the base must fit in the 32-bit clock.
		if ((unsigned int)new_info->baud_base > 0x0FFFFFFFu || ((u32)new_info->baud_base * 16u) == 0)
			return -EINVAL;
	}

	if (!capable(CAP_SYS_ADMIN)) {
		if (change_irq || change_port || (unsigned int)new_info->baud_base != uport->uartclk / 16 ||
		    close_delay != port->close_delay || closing_wait != port->closing_wait ||
		    (new_info->xmit_fifo_size && (unsigned int)new_info->xmit_fifo_size != uport->fifosize) ||
		    (((new_flags ^ old_flags) & ~UPF_USER_BITS) != 0))
			return -EPERM;
		uport->flags = (uport->flags & ~UPF_USER_BITS) | (new_flags & UPF_USER_BITS);
		uport->custom_divisor = (unsigned int)new_info->custom_divisor;
		goto check_and_exit;
	}

	if (change_irq || change_port) {
		// TODO: lockdown is not built; the check always allows.
		retval = security_locked_down((enum lockdown_reason)LOCKDOWN_TIOCSSERIAL_REASON);
		if (retval)
			return retval;
	}

	retval = 0;
	if (uport->ops->verify_port)
		retval = uport->ops->verify_port(uport, new_info);
	if (new_info->irq < 0 || (unsigned int)new_info->irq >= nr_irqs || new_info->baud_base < 9600)
		retval = -EINVAL;
	if (retval)
		return retval;

	if (change_port || change_irq) {
		if (port->count + port->blocked_open > 1)
			return -EBUSY;
		uart_shutdown(tty, state);
	}

	if (change_port) {
		unsigned long old_iobase = uport->iobase;
		resource_size_t old_mapbase = uport->mapbase;
		unsigned int old_type = uport->type;
		unsigned int old_hub6 = uport->hub6;
		u8 old_iotype = uport->iotype;
		u8 old_shift = uport->regshift;

		if (old_type != PORT_TYPE_NONE && uport->ops->release_port)
			uport->ops->release_port(uport);

		uport->iobase = new_port;
		uport->type = (unsigned int)new_info->type;
		uport->hub6 = (u8)new_info->hub6;
		uport->iotype = (u8)new_info->io_type;
		uport->regshift = (u8)(new_info->iomem_reg_shift & 0xff);
		uport->mapbase = (resource_size_t)(uintptr_t)new_info->iomem_base;

		if (uport->type != PORT_TYPE_NONE && uport->ops->request_port) {
			retval = uport->ops->request_port(uport);
			if (retval) {
				uport->iobase = old_iobase;
				uport->type = old_type;
				uport->hub6 = (u8)old_hub6;
				uport->iotype = old_iotype;
				uport->regshift = old_shift;
				uport->mapbase = old_mapbase;
				if (old_type != PORT_TYPE_NONE) {
					retval = uport->ops->request_port(uport);
					if (retval)
						uport->type = PORT_TYPE_NONE;
					return -EBUSY;
				}
				return retval;
			}
		}
	}

	if (change_irq)
		uport->irq = (unsigned int)new_info->irq;
	if (!(uport->flags & UPF_LOCKED_PORT))
		uport->uartclk = (unsigned int)new_info->baud_base * 16;
	uport->flags = (uport->flags & ~UPF_ADMIN_BITS) | (new_flags & UPF_ADMIN_BITS);
	uport->custom_divisor = (unsigned int)new_info->custom_divisor;
	port->close_delay = close_delay;
	port->closing_wait = closing_wait;
	if (new_info->xmit_fifo_size)
		uport->fifosize = (unsigned int)new_info->xmit_fifo_size;

check_and_exit:
	if (uport->type == PORT_TYPE_NONE)
		return 0;
	if (tport_initialized(port)) {
		if (((old_flags ^ uport->flags) & UPF_SPD_BITS) || old_custom_divisor != uport->custom_divisor) {
			if (uport->flags & UPF_SPD_BITS) {
				static DEFINE_RATELIMIT_STATE(rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
				if (__ratelimit(&rs))
					dev_notice(uport->dev, "%s sets custom speed on %s. This is deprecated.\n",
						   current->comm, tty_name(port->tty));
			}
			uart_change_line_settings(tty, state, nullptr);
		}
		return 0;
	}
	retval = uart_startup(tty, state, true);
	if (retval == 0)
		tport_set_initialized(port, true);
	if (retval > 0)
		retval = 0;
	return retval;
}

int uart_set_info_user(struct tty_struct *tty, struct serial_struct *ss)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	int retval;

	down_write(&tty->termios_rwsem);
	mutex_lock(&port->mutex);
	retval = uart_set_info(tty, port, state, ss);
	mutex_unlock(&port->mutex);
	up_write(&tty->termios_rwsem);
	return retval;
}

int uart_do_autoconfig(struct tty_struct *tty, struct uart_state *state)
{
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	int flags, ret;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;

	uport = uart_port_check(state);
	if (!uport) {
		ret = -EIO;
		goto out;
	}
	ret = -EBUSY;
	if (port->count + port->blocked_open == 1) {
		uart_shutdown(tty, state);
		if (uport->type != PORT_TYPE_NONE && uport->ops->release_port)
			uport->ops->release_port(uport);
		flags = UART_CONFIG_TYPE;
		if (uport->flags & UPF_PROBE_IRQ)
			flags |= UART_CONFIG_IRQ;
		uport->ops->config_port(uport, flags);
		ret = uart_startup(tty, state, true);
		if (ret == 0)
			tport_set_initialized(port, true);
		if (ret > 0)
			ret = 0;
	}
out:
	mutex_unlock(&port->mutex);
	return ret;
}

void uart_enable_ms(struct uart_port *uport)
{
	if (uport->ops->enable_ms)
		uport->ops->enable_ms(uport);
}

int uart_wait_modem_status(struct uart_state *state, unsigned long arg)
{
	struct tty_port *port = &state->port;
	struct uart_icount cprev, cnow;
	int ret;
	PortRef ref(state, false);
	struct uart_port *uport = ref.get();

	if (!uport)
		return -EIO;
	{
		PortLock guard(&uport->lock);
		memcpy(&cprev, &uport->icount, sizeof(cprev));
		uart_enable_ms(uport);
	}

	DEFINE_WAIT_FUNC(wait, default_wake_function);
	add_wait_queue(&port->delta_msr_wait, &wait);
	for (;;) {
		{
			PortLock guard(&uport->lock);
			memcpy(&cnow, &uport->icount, sizeof(cnow));
		}
		set_current_state(TASK_INTERRUPTIBLE);
		if (((arg & TIOCM_RNG) && cnow.rng != cprev.rng) || ((arg & TIOCM_DSR) && cnow.dsr != cprev.dsr) ||
		    ((arg & TIOCM_CD) && cnow.dcd != cprev.dcd) || ((arg & TIOCM_CTS) && cnow.cts != cprev.cts)) {
			ret = 0;
			break;
		}
		schedule();
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		cprev = cnow;
	}
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&port->delta_msr_wait, &wait);
	return ret;
}

int uart_get_lsr_info(struct tty_struct *tty, struct uart_state *state, unsigned int __user *value)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned int result;

	result = uport->ops->tx_empty(uport);
	// A pending XON/XOFF or queued bytes mean the FIFO is about to be loaded.
	if (uport->x_char || (uart_circ_chars_pending(&state->xmit) > 0 && !uart_tx_stopped(uport)))
		result &= ~TIOCSER_TEMT;
	return copy_to_user(value, &result, sizeof(int)) ? -EFAULT : 0;
}

int uart_get_rs485_config(struct uart_port *port, struct serial_rs485 __user *rs485)
{
	struct serial_rs485 aux;
	{
		PortLock guard(&port->lock);
		aux = port->rs485;
	}
	return copy_to_user(rs485, &aux, sizeof(aux)) ? -EFAULT : 0;
}

int uart_check_rs485_flags(struct uart_port *port, struct serial_rs485 *rs485)
{
	u32 flags = rs485->flags;

	// Bits outside the legacy set must be supported by the port.
	if ((flags & ~0x37u) & ~port->rs485_supported.flags)
		return -EINVAL;
	if ((flags & (SER_RS485_ADDR_RECV | SER_RS485_ADDR_DEST)) && !(flags & SER_RS485_ADDRB))
		return -EINVAL;
	if (rs485->addr_recv && !(flags & SER_RS485_ADDR_RECV))
		return -EINVAL;
	if (rs485->addr_dest && !(flags & SER_RS485_ADDR_DEST))
		return -EINVAL;
	return 0;
}

int uart_set_rs485_config(struct tty_struct *tty, struct uart_port *port, struct serial_rs485 __user *rs485_user)
{
	struct serial_rs485 rs485;
	int ret;

	if (!(port->rs485_supported.flags & SER_RS485_ENABLED))
		return -ENOTTY;
	if (copy_from_user(&rs485, rs485_user, sizeof(rs485)))
		return -EFAULT;
	ret = uart_check_rs485_flags(port, &rs485);
	if (ret)
		return ret;
	uart_sanitize_serial_rs485(port, &rs485);
	uart_set_rs485_termination(port, &rs485);

	{
		PortLock guard(&port->lock);
		ret = port->rs485_config(port, &tty->termios, &rs485);
		if (!ret) {
			port->rs485 = rs485;
			// Leaving RS-485 gives the modem lines back.
			if (!(rs485.flags & SER_RS485_ENABLED))
				port->ops->set_mctrl(port, port->mctrl);
		}
	}
	if (ret)
		return ret;
	return copy_to_user(rs485_user, &port->rs485, sizeof(port->rs485)) ? -EFAULT : 0;
}

int uart_get_iso7816_config(struct uart_port *port, struct serial_iso7816 __user *iso7816)
{
	struct serial_iso7816 aux;

	if (!port->iso7816_config)
		return -ENOTTY;
	{
		PortLock guard(&port->lock);
		aux = port->iso7816;
	}
	return copy_to_user(iso7816, &aux, sizeof(aux)) ? -EFAULT : 0;
}

int uart_set_iso7816_config(struct uart_port *port, struct serial_iso7816 __user *iso7816_user)
{
	struct serial_iso7816 iso7816;
	int ret;

	if (!port->iso7816_config)
		return -ENOTTY;
	if (copy_from_user(&iso7816, iso7816_user, sizeof(iso7816)))
		return -EFAULT;
	for (unsigned i = 0; i < ARRAY_SIZE(iso7816.reserved); i++)
		if (iso7816.reserved[i])
			return -EINVAL;
	{
		PortLock guard(&port->lock);
		ret = port->iso7816_config(port, &iso7816);
	}
	if (ret)
		return ret;
	return copy_to_user(iso7816_user, &port->iso7816, sizeof(port->iso7816)) ? -EFAULT : 0;
}

// The settings lock is taken for TIOCSRS485 only.
int uart_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg) __no_thread_safety_analysis
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	void __user *uarg = (void __user *)arg;
	int ret;

	if (cmd == TIOCSERCONFIG) {
		down_write(&tty->termios_rwsem);
		ret = uart_do_autoconfig(tty, state);
		up_write(&tty->termios_rwsem);
		return ret;
	}

	if (tty_io_error(tty))
		return -EIO;

	if (cmd == TIOCMIWAIT)
		return uart_wait_modem_status(state, arg);

	if (cmd == TIOCSRS485)
		down_write(&tty->termios_rwsem);
	mutex_lock(&port->mutex);
	uport = uart_port_check(state);

	if (!uport || tty_io_error(tty)) {
		ret = -EIO;
		goto out;
	}

	switch (cmd) {
	case TIOCSERGETLSR:
		ret = uart_get_lsr_info(tty, state, (unsigned int __user *)uarg);
		break;
	case TIOCGRS485:
		ret = uart_get_rs485_config(uport, (struct serial_rs485 __user *)uarg);
		break;
	case TIOCSRS485:
		ret = uart_set_rs485_config(tty, uport, (struct serial_rs485 __user *)uarg);
		break;
	case TIOCSISO7816:
		ret = uart_set_iso7816_config(uport, (struct serial_iso7816 __user *)uarg);
		break;
	case TIOCGISO7816:
		ret = uart_get_iso7816_config(uport, (struct serial_iso7816 __user *)uarg);
		break;
	default:
		ret = uport->ops->ioctl ? uport->ops->ioctl(uport, cmd, arg) : -ENOIOCTLCMD;
		break;
	}
out:
	mutex_unlock(&port->mutex);
	if (cmd == TIOCSRS485)
		up_write(&tty->termios_rwsem);
	return ret;
}

const char *uart_type(struct uart_port *port)
{
	const char *str = nullptr;

	if (port->ops->type)
		str = port->ops->type(port);
	return str ? str : "unknown";
}

void uart_line_info(struct seq_file *m, struct uart_driver *drv, int i)
{
	struct uart_state *state = drv->state + i;
	struct tty_port *port = &state->port;
	enum uart_pm_state pm_state;
	struct uart_port *uport;
	char stat_buf[32];
	unsigned int status;
	int mmio;

	Guard<struct mutex> guard(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		return;

	mmio = uport->iotype >= IOKIND_MEM8;
	seq_printf(m, "%u: uart:%s %s%08llX irq:%u", uport->line, uart_type(uport), mmio ? "mmio:0x" : "port:",
		   mmio ? (unsigned long long)uport->mapbase : (unsigned long long)uport->iobase, uport->irq);

	if (uport->type == PORT_TYPE_NONE) {
		seq_putc(m, '\n');
		return;
	}

	if (capable(CAP_SYS_ADMIN)) {
		pm_state = state->pm_state;
		if (pm_state != UART_PM_STATE_ON)
			uart_change_pm(state, UART_PM_STATE_ON);
		{
			PortLock lock(&uport->lock);
			status = uport->ops->get_mctrl(uport);
		}
		if (pm_state != UART_PM_STATE_ON)
			uart_change_pm(state, pm_state);

		seq_printf(m, " tx:%u rx:%u", uport->icount.tx, uport->icount.rx);
		if (uport->icount.frame)
			seq_printf(m, " fe:%u", uport->icount.frame);
		if (uport->icount.parity)
			seq_printf(m, " pe:%u", uport->icount.parity);
		if (uport->icount.brk)
			seq_printf(m, " brk:%u", uport->icount.brk);
		if (uport->icount.overrun)
			seq_printf(m, " oe:%u", uport->icount.overrun);
		if (uport->icount.buf_overrun)
			seq_printf(m, " bo:%u", uport->icount.buf_overrun);

		stat_buf[0] = '\0';
		stat_buf[1] = '\0';
		auto add = [&](bool on, const char *s) {
			if (on)
				strlcat(stat_buf, s, sizeof(stat_buf));
		};
		add(uport->mctrl & TIOCM_RTS, "|RTS");
		add(status & TIOCM_CTS, "|CTS");
		add(uport->mctrl & TIOCM_DTR, "|DTR");
		add(status & TIOCM_DSR, "|DSR");
		add(status & TIOCM_CAR, "|CD");
		add(status & TIOCM_RNG, "|RI");
		if (stat_buf[0]) {
			stat_buf[0] = ' ';
			seq_puts(m, stat_buf);
		}
	}
	seq_putc(m, '\n');
}

} // namespace

extern "C" int uart_proc_show(struct seq_file *m, void *v)
{
	struct tty_driver *ttydrv = (struct tty_driver *)m->private_data;
	struct uart_driver *drv = (struct uart_driver *)ttydrv->driver_state;
	(void)v;

	seq_printf(m, "serinfo:1.0 driver%s%s revision:%s\n", "", "", "");
	for (int i = 0; i < drv->nr; i++)
		uart_line_info(m, drv, i);
	return 0;
}

/* ---- Port operations ---- */

namespace {

int uart_carrier_raised(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	unsigned int mctrl;
	PortRef ref(state, false);
	struct uart_port *uport = ref.get();

	// A detached port lets a waiting open go on and see the hangup.
	if (WARN_ON(!uport))
		return 1;
	{
		PortLock guard(&uport->lock);
		uart_enable_ms(uport);
		mctrl = uport->ops->get_mctrl(uport);
	}
	return (mctrl & TIOCM_CAR) ? 1 : 0;
}

void uart_dtr_rts(struct tty_port *port, bool active)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	PortRef ref(state, false);

	if (ref.get())
		uart_port_dtr_rts(ref.get(), active);
}

void uart_tty_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);

	if (WARN(!uport, "detached port still initialized!\n"))
		return;
	{
		PortLock guard(&uport->lock);
		uport->ops->stop_rx(uport);
	}
	uart_port_shutdown(port);
	// A close racing with system suspend must not be resumed.
	tport_set_suspended(port, false);
	uart_free_xmit(state);
	uart_change_pm(state, UART_PM_STATE_OFF);
}

int uart_port_activate(struct tty_port *port, struct tty_struct *tty)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);
	int ret;

	if (!uport || (uport->flags & UPF_REMOVING))
		return -ENXIO;
	ret = uart_startup(tty, state, false);
	if (ret > 0)
		tport_set_active(port, true);
	return ret;
}

} // namespace

static const struct tty_operations uart_ops = {
	.lookup = nullptr,
	.install = uart_install,
	.remove = nullptr,
	.open = uart_open,
	.close = uart_close,
	.shutdown = nullptr,
	.cleanup = nullptr,
	.write = uart_write,
	.put_char = uart_put_char,
	.flush_chars = uart_flush_chars,
	.write_room = uart_write_room,
	.chars_in_buffer = uart_chars_in_buffer,
	.ioctl = uart_ioctl,
	.compat_ioctl = nullptr,
	.set_termios = uart_set_termios,
	.throttle = uart_throttle,
	.unthrottle = uart_unthrottle,
	.stop = uart_stop,
	.start = uart_start,
	.hangup = uart_hangup,
	.break_ctl = uart_break_ctl,
	.flush_buffer = uart_flush_buffer,
	.ldisc_ok = nullptr,
	.set_ldisc = uart_set_ldisc,
	.wait_until_sent = uart_wait_until_sent,
	.send_xchar = uart_send_xchar,
	.tiocmget = uart_tiocmget,
	.tiocmset = uart_tiocmset,
	.resize = nullptr,
	.get_icount = uart_get_icount,
	.get_serial = uart_get_info_user,
	.set_serial = uart_set_info_user,
	.show_fdinfo = nullptr,
	.proc_show = uart_proc_show,
};

static const struct tty_port_operations uart_port_ops = {
	.carrier_raised = uart_carrier_raised,
	.dtr_rts = uart_dtr_rts,
	.shutdown = uart_tty_port_shutdown,
	.activate = uart_port_activate,
	.destruct = nullptr,
};

/* ---- Consoles ---- */

extern "C" void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
				   void (*putchar)(struct uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, (unsigned char)*s);
	}
}

extern "C" struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *co)
{
	int idx = co->index;

	if (idx < 0 || idx >= nr || (ports[idx].iobase == 0 && ports[idx].membase == nullptr)) {
		for (idx = 0; idx < nr; idx++)
			if (ports[idx].iobase != 0 || ports[idx].membase != nullptr)
				break;
		// No usable port: the console keeps its index.
		if (idx == nr)
			return nullptr;
	}
	co->index = (short)idx;
	return ports + idx;
}

extern "C" void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;

	*baud = 0;
	while (*s >= '0' && *s <= '9')
		*baud = *baud * 10 + (*s++ - '0');
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

extern "C" int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits,
				int flow)
{
	struct ktermios termios;
	static struct ktermios dummy;

	// A running console may print under the lock right now.
	if (!uart_console_enabled(port) && !port->console_reinit)
		spin_lock_init(&port->lock);

	memset(&termios, 0, sizeof(termios));
	termios.c_cflag |= CREAD | HUPCL | CLOCAL;
	tty_termios_encode_baud_rate(&termios, (speed_t)baud, (speed_t)baud);

	termios.c_cflag |= bits == 7 ? CS7 : CS8;
	switch (parity) {
	case 'o':
	case 'O':
		termios.c_cflag |= PARODD;
		[[fallthrough]];
	case 'e':
	case 'E':
		termios.c_cflag |= PARENB;
		break;
	}
	if (flow == 'r')
		termios.c_cflag |= CRTSCTS;

	// A peer that insists on DTR talks to the console without flow control.
	port->mctrl |= TIOCM_DTR;
	port->ops->set_termios(port, &termios, &dummy);

	if (co) {
		co->cflag = (int)termios.c_cflag;
		co->ispeed = termios.c_ispeed;
		co->ospeed = termios.c_ospeed;
	}
	return 0;
}

extern "C" struct tty_driver *uart_console_device(struct console *co, int *index)
{
	struct uart_driver *p = (struct uart_driver *)co->data;

	*index = co->index;
	return p->tty_driver;
}

/* ---- Registration ---- */

extern "C" int uart_register_driver(struct uart_driver *drv)
{
	struct tty_driver *normal;
	int i, retval;

	if (WARN_ON(drv->state))
		return -EINVAL;

	drv->state = (struct uart_state *)kcalloc((size_t)drv->nr, sizeof(struct uart_state), GFP_KERNEL);
	if (!drv->state)
		return -ENOMEM;

	normal = tty_alloc_driver((unsigned)drv->nr, TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV);
	if (IS_ERR(normal)) {
		retval = (int)PTR_ERR(normal);
		goto out_kfree;
	}
	drv->tty_driver = normal;

	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTY_DRIVER_TYPE_SERIAL;
	normal->subtype = SERIAL_TYPE_NORMAL;
	normal->init_termios = tty_std_termios;
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->driver_state = drv;
	tty_set_operations(normal, &uart_ops);

	for (i = 0; i < drv->nr; i++) {
		struct uart_state *state = drv->state + i;
		struct tty_port *port = &state->port;

		tty_port_init(port);
		port->ops = &uart_port_ops;
	}

	retval = tty_register_driver(normal);
	if (retval >= 0)
		return retval;

	for (i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	tty_driver_kref_put(normal);
out_kfree:
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
	return retval;
}

extern "C" void uart_unregister_driver(struct uart_driver *drv)
{
	struct tty_driver *p = drv->tty_driver;

	tty_unregister_driver(p);
	tty_driver_kref_put(p);
	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}

/* ---- sysfs attributes of a line's device ---- */

namespace {

int uart_attr_info(struct device *dev, struct serial_struct *tmp)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);

	memset(tmp, 0, sizeof(*tmp));
	return uart_get_info(port, tmp);
}

#define UART_ATTR_SHOW(_name, _fmt, _expr)                                                        \
	ssize_t _name##_show(struct device *dev, struct device_attribute *attr, char *buf)         \
	{                                                                                         \
		struct serial_struct tmp;                                                         \
		(void)attr;                                                                       \
		if (uart_attr_info(dev, &tmp))                                                    \
			return -ENODEV;                                                           \
		return sysfs_emit(buf, _fmt, _expr);                                              \
	}

UART_ATTR_SHOW(uartclk, "%d\n", tmp.baud_base * 16)
UART_ATTR_SHOW(type, "%d\n", tmp.type)
UART_ATTR_SHOW(line, "%d\n", tmp.line)
UART_ATTR_SHOW(port, "0x%lX\n", (unsigned long)tmp.port)
UART_ATTR_SHOW(irq, "%d\n", tmp.irq)
UART_ATTR_SHOW(flags, "0x%X\n", (unsigned int)tmp.flags)
UART_ATTR_SHOW(xmit_fifo_size, "%d\n", tmp.xmit_fifo_size)
UART_ATTR_SHOW(close_delay, "%d\n", (int)tmp.close_delay)
UART_ATTR_SHOW(closing_wait, "%d\n", (int)tmp.closing_wait)
UART_ATTR_SHOW(custom_divisor, "%d\n", tmp.custom_divisor)
UART_ATTR_SHOW(io_type, "%d\n", (int)tmp.io_type)
UART_ATTR_SHOW(iomem_base, "0x%lX\n", (unsigned long)(uintptr_t)tmp.iomem_base)
UART_ATTR_SHOW(iomem_reg_shift, "%d\n", (int)tmp.iomem_reg_shift)

ssize_t console_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);
	struct uart_state *state = container_of(port, struct uart_state, port);
	bool console = false;
	(void)attr;

	Guard<struct mutex> guard(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (uport)
		console = uart_console_enabled(uport);
	return sysfs_emit(buf, "%c\n", console ? 'Y' : 'N');
}

ssize_t console_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);
	struct uart_state *state = container_of(port, struct uart_state, port);
	bool user_console, oldconsole;
	int ret;
	(void)attr;

	ret = kstrtobool(buf, &user_console);
	if (ret)
		return ret;

	Guard<struct mutex> guard(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return -ENXIO;
	oldconsole = uart_console_enabled(uport);
	if (oldconsole && !user_console) {
		ret = unregister_console(uport->cons);
		if (ret < 0)
			return ret;
	} else if (!oldconsole && user_console) {
		if (!uart_console(uport))
			return -ENOENT;
		uport->console_reinit = 1;
		register_console(uport->cons);
	}
	return (ssize_t)count;
}

DEVICE_ATTR_RO(uartclk);
DEVICE_ATTR_RO(type);
DEVICE_ATTR_RO(line);
DEVICE_ATTR_RO(port);
DEVICE_ATTR_RO(irq);
DEVICE_ATTR_RO(flags);
DEVICE_ATTR_RO(xmit_fifo_size);
DEVICE_ATTR_RO(close_delay);
DEVICE_ATTR_RO(closing_wait);
DEVICE_ATTR_RO(custom_divisor);
DEVICE_ATTR_RO(io_type);
DEVICE_ATTR_RO(iomem_base);
DEVICE_ATTR_RO(iomem_reg_shift);
DEVICE_ATTR_RW(console);

struct attribute *tty_dev_attrs[] = {
	&dev_attr_uartclk.attr,
	&dev_attr_type.attr,
	&dev_attr_line.attr,
	&dev_attr_port.attr,
	&dev_attr_irq.attr,
	&dev_attr_flags.attr,
	&dev_attr_xmit_fifo_size.attr,
	&dev_attr_close_delay.attr,
	&dev_attr_closing_wait.attr,
	&dev_attr_custom_divisor.attr,
	&dev_attr_io_type.attr,
	&dev_attr_iomem_base.attr,
	&dev_attr_iomem_reg_shift.attr,
	&dev_attr_console.attr,
	nullptr,
};

const struct attribute_group tty_dev_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = tty_dev_attrs,
	.bin_attrs = nullptr,
};

} // namespace

// The core's attribute group of a line's device (tests read it directly).
extern "C" const struct attribute_group *uart_tty_dev_attr_group(void)
{
	return &tty_dev_attr_group;
}

/* ---- Adding and removing ports ---- */

namespace {

void uart_report_port(struct uart_driver *drv, struct uart_port *port)
{
	char address[64];

	switch (port->iotype) {
	case IOKIND_PORT:
		snprintf(address, sizeof(address), "I/O 0x%lx", port->iobase);
		break;
	case IOKIND_HUB6:
		snprintf(address, sizeof(address), "I/O 0x%lx offset 0x%x", port->iobase, port->hub6);
		break;
	case IOKIND_MEM8:
	case IOKIND_MEM16:
	case IOKIND_MEM32:
	case IOKIND_MEM32BE:
	case IOKIND_4:
	case IOKIND_5:
		snprintf(address, sizeof(address), "MMIO 0x%llx", (unsigned long long)port->mapbase);
		break;
	default:
		(void)strscpy(address, "*unknown*", sizeof(address));
		break;
	}
	(void)drv;

	pr_info("%s%s%s at %s (irq = %d, base_baud = %d) is a %s\n", port->dev ? dev_name(port->dev) : "",
		port->dev ? ": " : "", port->name, address, (int)port->irq, (int)(port->uartclk / 16),
		uart_type(port));

	// Deliberately no line end: the message continues elsewhere.
	if (port->flags & UPF_EXTRA_BAUDS)
		pr_info("%s%s%s extra baud rates supported: %d, %d", port->dev ? dev_name(port->dev) : "",
			port->dev ? ": " : "", port->name, (int)(port->uartclk / 8), (int)(port->uartclk / 4));
}

void uart_configure_port(struct uart_driver *drv, struct uart_state *state, struct uart_port *port)
{
	unsigned int flags;

	// A port without any address is attached but never configured.
	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	if (port->flags & UPF_CONFIG_ON_ADD) {
		flags = 0;
		if (port->flags & UPF_PROBE_IRQ)
			flags |= UART_CONFIG_IRQ;
		if (!(port->flags & UPF_KEEP_TYPE)) {
			port->type = PORT_TYPE_NONE;
			flags |= UART_CONFIG_TYPE;
		}
		if (uart_console(port))
			console_lock();
		port->ops->config_port(port, (int)flags);
		if (uart_console(port))
			console_unlock();
	}

	if (port->type != PORT_TYPE_NONE) {
		uart_report_port(drv, port);

		bool con = uart_console(port);
		if (con)
			console_lock();
		uart_change_pm(state, UART_PM_STATE_ON);
		{
			PortLock guard(&port->lock);
			// Keep a DTR the console's options raised.
			port->mctrl &= TIOCM_DTR;
			if (!(port->rs485.flags & SER_RS485_ENABLED))
				port->ops->set_mctrl(port, port->mctrl);
		}
		(void)uart_rs485_config(port);
		if (con)
			console_unlock();

		// A console that could not register before its port existed.
		if (port->cons && !(port->cons->flags & CON_ENABLED))
			register_console(port->cons);

		if (!uart_console(port))
			uart_change_pm(state, UART_PM_STATE_OFF);
	}
}

bool serial_fail_alloc(void)
{
	return ktest_serial_fail_alloc && ktest_serial_fail_alloc();
}

void uart_detach_port(struct uart_state *state, struct uart_port *uport)
{
	kfree(uport->name);
	uport->name = nullptr;
	uport->state = nullptr;
	state->uart_port = nullptr;
	atomic_set(&state->refcount, 0);
}

} // namespace

extern "C" int uart_add_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state;
	struct tty_port *port;
	struct device *tty_dev;
	int num_groups;

	if (uport->line >= (unsigned int)drv->nr)
		return -EINVAL;

	state = drv->state + uport->line;
	port = &state->port;

	Guard<struct mutex> pguard(&port_mutex);
	Guard<struct mutex> guard(&port->mutex);
	if (state->uart_port)
		return -EINVAL;

	atomic_set(&state->refcount, 1);
	init_waitqueue_head(&state->remove_wait);
	state->uart_port = uport;
	uport->state = state;
	state->pm_state = UART_PM_STATE_UNDEFINED;
	uport->cons = drv->cons;
	uport->minor = (unsigned int)drv->tty_driver->minor_start + uport->line;
	uport->name = serial_fail_alloc()
			      ? nullptr
			      : kasprintf(GFP_KERNEL, "%s%u", drv->dev_name, drv->tty_driver->name_base + uport->line);
	if (!uport->name) {
		// The driver treats the port as not added: leave the line empty.
		uart_detach_port(state, uport);
		return -ENOMEM;
	}

	if (!uart_console_enabled(uport))
		spin_lock_init(&uport->lock);

	if (uport->cons && uport->dev)
		of_console_check(uport->dev->of_node, uport->cons->name, (int)uport->line);

	tty_port_link_device(port, drv->tty_driver, uport->line);
	uart_configure_port(drv, state, uport);

	port->console = uart_console(uport);

	num_groups = 2;
	if (uport->attr_group)
		num_groups++;
	uport->tty_groups = serial_fail_alloc() ? nullptr : (const struct attribute_group **)kcalloc((size_t)num_groups + 1,
								      sizeof(*uport->tty_groups), GFP_KERNEL);
	if (!uport->tty_groups) {
		uart_detach_port(state, uport);
		drv->tty_driver->ports[uport->line] = nullptr;
		return -ENOMEM;
	}
	uport->tty_groups[0] = &tty_dev_attr_group;
	if (uport->attr_group)
		uport->tty_groups[1] = uport->attr_group;

	tty_dev = tty_port_register_device_attr_serdev(port, drv->tty_driver, uport->line, uport->dev, port,
						       uport->tty_groups);
	if (!IS_ERR(tty_dev)) {
		// TODO: wake-up capability of devices is not built.
	} else {
		dev_err(uport->dev, "Cannot register tty device on line %d\n", (int)uport->line);
	}

	uport->flags &= ~UPF_REMOVING;
	return 0;
}

extern "C" int uart_remove_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	struct uart_port *uart_port;
	struct tty_struct *tty;

	Guard<struct mutex> pguard(&port_mutex);

	mutex_lock(&port->mutex);
	uart_port = uart_port_check(state);
	if (uart_port != uport)
		dev_alert(uport->dev, "Removing wrong port: %p != %p\n", uart_port, uport);
	if (!uart_port) {
		mutex_unlock(&port->mutex);
		return -EINVAL;
	}
	uport->flags |= UPF_REMOVING;
	mutex_unlock(&port->mutex);

	tty_port_unregister_device(port, drv->tty_driver, uport->line);

	tty = tty_port_tty_get(port);
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}

	if (uart_console(uport))
		unregister_console(uport->cons);

	if (uport->type != PORT_TYPE_NONE && uport->ops->release_port)
		uport->ops->release_port(uport);
	kfree(uport->tty_groups);
	uport->tty_groups = nullptr;
	kfree(uport->name);
	uport->name = nullptr;
	uport->type = PORT_TYPE_NONE;

	mutex_lock(&port->mutex);
	WARN_ON(atomic_dec_return(&state->refcount) < 0);
	wait_event(state->remove_wait, !atomic_read(&state->refcount));
	state->uart_port = nullptr;
	mutex_unlock(&port->mutex);
	return 0;
}

extern "C" bool uart_match_port(const struct uart_port *port1, const struct uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return false;

	switch (port1->iotype) {
	case IOKIND_PORT:
		return port1->iobase == port2->iobase;
	case IOKIND_HUB6:
		return port1->iobase == port2->iobase && port1->hub6 == port2->hub6;
	case IOKIND_MEM8:
	case IOKIND_MEM16:
	case IOKIND_MEM32:
	case IOKIND_MEM32BE:
	case IOKIND_4:
	case IOKIND_5:
		return port1->mapbase == port2->mapbase;
	}
	return false;
}

/*
 * System sleep.
 * TODO: device wake-up is not built: no port is left running for wake-up.
 */
extern "C" int uart_suspend_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;

	Guard<struct mutex> guard(&port->mutex);

	if (!console_suspend_enabled && uart_console(uport)) {
		if (uport->ops->start_rx) {
			PortLock lock(&uport->lock);
			uport->ops->stop_rx(uport);
		}
		return 0;
	}

	uport->suspended = 1;

	if (tport_initialized(port)) {
		const struct uart_ops *ops = uport->ops;
		unsigned int mctrl;
		int tries;

		tport_set_suspended(port, true);
		tport_set_initialized(port, false);

		{
			PortLock lock(&uport->lock);
			ops->stop_tx(uport);
			if (!(uport->rs485.flags & SER_RS485_ENABLED))
				ops->set_mctrl(uport, 0);
			mctrl = uport->mctrl;
			uport->mctrl = 0;
			ops->stop_rx(uport);
		}

		// Up to four checks, 10 ms apart, for the transmitter to drain.
		bool empty;
		for (tries = 0; !(empty = ops->tx_empty(uport)) && tries < 3; tries++)
			msleep(10);
		if (!empty)
			dev_err(uport->dev, "%s: Unable to drain transmitter\n", uport->name);

		ops->shutdown(uport);
		uport->mctrl = mctrl;
	}

	if (uart_console(uport))
		console_stop(uport->cons);

	uart_change_pm(state, UART_PM_STATE_OFF);
	return 0;
}

extern "C" int uart_resume_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	struct ktermios termios;

	Guard<struct mutex> guard(&port->mutex);

	uport->suspended = 0;

	if (uart_console(uport)) {
		memset(&termios, 0, sizeof(struct ktermios));
		termios.c_cflag = (tcflag_t)uport->cons->cflag;
		termios.c_ispeed = uport->cons->ispeed;
		termios.c_ospeed = uport->cons->ospeed;
		if (port->tty && termios.c_cflag == 0)
			termios = port->tty->termios;
		if (console_suspend_enabled)
			uart_change_pm(state, UART_PM_STATE_ON);
		uport->ops->set_termios(uport, &termios, nullptr);
		if (!console_suspend_enabled && uport->ops->start_rx) {
			PortLock lock(&uport->lock);
			uport->ops->start_rx(uport);
		}
		if (console_suspend_enabled)
			console_start(uport->cons);
	}

	if (tport_suspended(port)) {
		const struct uart_ops *ops = uport->ops;
		int ret;

		uart_change_pm(state, UART_PM_STATE_ON);
		{
			PortLock lock(&uport->lock);
			if (!(uport->rs485.flags & SER_RS485_ENABLED))
				ops->set_mctrl(uport, 0);
		}
		if (console_suspend_enabled || !uart_console(uport)) {
			struct tty_struct *tty = port->tty;

			ret = ops->startup(uport);
			if (ret == 0) {
				if (tty)
					uart_change_line_settings(tty, state, nullptr);
				(void)uart_rs485_config(uport);
				{
					PortLock lock(&uport->lock);
					if (!(uport->rs485.flags & SER_RS485_ENABLED))
						ops->set_mctrl(uport, uport->mctrl);
					ops->start_tx(uport);
				}
				tport_set_initialized(port, true);
			} else {
				// The hardware may have gone while the system slept.
				uart_shutdown(tty, state);
			}
		}
		tport_set_suspended(port, false);
	}
	return 0;
}
