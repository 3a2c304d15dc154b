#pragma once
// The serial core: UART drivers, their ports and the terminal lines they
// become, the helpers drivers call, and the early consoles.
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/console.h>
#include <telvo/spinlock.h>
#include <telvo/wait.h>
#include <telvo/tty.h>
#include <telvo/serial.h>
#include <telvo/ioport.h>

struct uart_port;
struct serial_struct;
struct device;
struct module;
struct attribute_group;
struct gpio_desc;

// Access kinds (uart_port.iotype).
#define IOKIND_PORT 0
#define IOKIND_HUB6 1
#define IOKIND_MEM8 2
#define IOKIND_MEM32 3
#define IOKIND_4 4
#define IOKIND_5 5
#define IOKIND_MEM32BE 6
#define IOKIND_MEM16 7
// Older names the drivers use.
#define UPIO_PORT IOKIND_PORT
#define UPIO_HUB6 IOKIND_HUB6
#define UPIO_MEM IOKIND_MEM8
#define UPIO_MEM32 IOKIND_MEM32
#define UPIO_AU IOKIND_4
#define UPIO_TSI IOKIND_5
#define UPIO_MEM32BE IOKIND_MEM32BE
#define UPIO_MEM16 IOKIND_MEM16

#define PORT_TYPE_NONE 0
#define PORT_UNKNOWN PORT_TYPE_NONE

typedef u64 upf_t;
typedef u32 upstat_t;

// Port flags.
#define UPF_BOARD_OUT1_IRQ ((upf_t)1 << 1)
#define UPF_BREAK_SAK ((upf_t)1 << 2)
#define UPF_SPD_57600 ((upf_t)1 << 4)
#define UPF_SPD_115200 ((upf_t)1 << 5)
#define UPF_SPD_CUSTOM ((upf_t)0x30)
#define UPF_SPD_230400 ((upf_t)1 << 12)
#define UPF_SPD_460800 ((upf_t)0x1010)
#define UPF_NO_LOOP_TEST ((upf_t)1 << 6)
#define UPF_PROBE_IRQ ((upf_t)1 << 7)
#define UPF_PPS_ON_CD ((upf_t)1 << 11)
#define UPF_LOW_DELAY ((upf_t)1 << 13)
#define UPF_SKIP_PRESENCE_TEST ((upf_t)1 << 14)
#define UPF_EXTRA_BAUDS ((upf_t)1 << 16)
#define UPF_NO_THRE_PROBE ((upf_t)1 << 19)
#define UPF_DRIVER_SOFT_FLOW ((upf_t)1 << 22)
#define UPF_CONSOLE_CTS_WAIT ((upf_t)1 << 23)
#define UPF_SHARED_IRQ ((upf_t)1 << 24)
#define UPF_EFR_AT_REG9 ((upf_t)1 << 25)
#define UPF_FORCE_THRE_BUG ((upf_t)1 << 26)
#define UPF_KEEP_TYPE ((upf_t)1 << 27)
#define UPF_CONFIG_ON_ADD ((upf_t)1 << 28)
#define UPF_LOCKED_PORT ((upf_t)1 << 29)
#define UPF_REMOVING ((upf_t)1 << 30)
#define UPF_MAP_REGS ((upf_t)1 << 31)
#define UPF_SPD_BITS ((upf_t)0x1030)
#define UPF_USER_BITS ((upf_t)0x3030)
#define UPF_ADMIN_BITS ((upf_t)0x17FFF)

// Run-time status bits.
#define UPSTAT_CTS_FLOW ((upstat_t)0x1)
#define UPSTAT_WATCH_DCD ((upstat_t)0x2)
#define UPSTAT_HW_RTS ((upstat_t)0x4)
#define UPSTAT_HW_CTS ((upstat_t)0x8)
#define UPSTAT_HW_XOFF ((upstat_t)0x10)
#define UPSTAT_THROTTLE_ALWAYS ((upstat_t)0x20)

// config_port requests.
#define UART_CONFIG_TYPE 0x1
#define UART_CONFIG_IRQ 0x2

#define XMIT_RING_SIZE 4096
#define SYSRQ_WINDOW_TICKS 1250
#define RS485_RTS_DELAY_LIMIT 100

enum uart_pm_state {
	UART_PM_STATE_ON = 0,
	UART_PM_STATE_OFF = 3,
	UART_PM_STATE_UNDEFINED = 4,
};

struct circ_buf {
	char *buf;
	int head;
	int tail;
};

struct uart_icount {
	u32 cts;
	u32 dsr;
	u32 rng;
	u32 dcd;
	u32 rx;
	u32 tx;
	u32 frame;
	u32 overrun;
	u32 parity;
	u32 brk;
	u32 buf_overrun;
};

struct uart_ops {
	unsigned int (*tx_empty)(struct uart_port *);
	void (*set_mctrl)(struct uart_port *, unsigned int mctrl);
	unsigned int (*get_mctrl)(struct uart_port *);
	void (*stop_tx)(struct uart_port *);
	void (*start_tx)(struct uart_port *);
	void (*throttle)(struct uart_port *);
	void (*unthrottle)(struct uart_port *);
	void (*send_xchar)(struct uart_port *, char ch);
	void (*stop_rx)(struct uart_port *);
	void (*start_rx)(struct uart_port *);
	void (*enable_ms)(struct uart_port *);
	void (*break_ctl)(struct uart_port *, int ctl);
	int (*startup)(struct uart_port *);
	void (*shutdown)(struct uart_port *);
	void (*flush_buffer)(struct uart_port *);
	void (*set_termios)(struct uart_port *, struct ktermios *new_termios, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned int oldstate);
	const char *(*type)(struct uart_port *);
	void (*release_port)(struct uart_port *);
	int (*request_port)(struct uart_port *);
	void (*config_port)(struct uart_port *, int);
	int (*verify_port)(struct uart_port *, struct serial_struct *);
	int (*ioctl)(struct uart_port *, unsigned int, unsigned long);
};

struct uart_port {
	spinlock_t lock;
	unsigned long iobase;
	unsigned char *membase;
	unsigned int (*serial_in)(struct uart_port *, int);
	void (*serial_out)(struct uart_port *, int, int);
	void (*set_termios)(struct uart_port *, struct ktermios *new_termios, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	unsigned int (*get_mctrl)(struct uart_port *);
	void (*set_mctrl)(struct uart_port *, unsigned int);
	unsigned int (*get_divisor)(struct uart_port *, unsigned int baud, unsigned int *frac);
	void (*set_divisor)(struct uart_port *, unsigned int baud, unsigned int quot, unsigned int quot_frac);
	int (*startup)(struct uart_port *);
	void (*shutdown)(struct uart_port *);
	void (*throttle)(struct uart_port *);
	void (*unthrottle)(struct uart_port *);
	int (*handle_irq)(struct uart_port *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned int old);
	void (*handle_break)(struct uart_port *);
	int (*rs485_config)(struct uart_port *, struct ktermios *termios, struct serial_rs485 *rs485);
	int (*iso7816_config)(struct uart_port *, struct serial_iso7816 *iso7816);
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	unsigned int fifosize;
	u8 x_char;
	u8 regshift;
	u8 iotype;
	u8 quirks;
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	struct uart_state *state;
	struct uart_icount icount;
	struct console *cons;
	upf_t flags;
	upstat_t status;
	int hw_stopped;
	unsigned int mctrl;
	unsigned int frame_time;
	unsigned int type;
	const struct uart_ops *ops;
	unsigned int custom_divisor;
	unsigned int line;
	unsigned int minor;
	resource_size_t mapbase;
	resource_size_t mapsize;
	struct device *dev;
	unsigned long sysrq;
	unsigned int sysrq_ch;
	u8 has_sysrq;
	u8 sysrq_seq;
	u8 hub6;
	u8 suspended;
	u8 console_reinit;
	const char *name;
	const struct attribute_group *attr_group;
	const struct attribute_group **tty_groups;
	struct serial_rs485 rs485;
	struct serial_rs485 rs485_supported;
	struct gpio_desc *rs485_term_gpio;
	struct serial_iso7816 iso7816;
	void *private_data;
};

struct uart_state {
	struct tty_port port;
	enum uart_pm_state pm_state;
	struct circ_buf xmit;
	atomic_t refcount;
	wait_queue_head_t remove_wait;
	struct uart_port *uart_port;
};

struct uart_driver {
	struct module *owner;
	const char *driver_name;
	const char *dev_name;
	int major;
	int minor;
	int nr;
	struct console *cons;
	struct uart_state *state;
	struct tty_driver *tty_driver;
};

struct earlycon_device {
	struct console *con;
	struct uart_port port;
	char options[16];
	unsigned int baud;
};

// Bytes queued in a transmit ring and the free space left.
static inline unsigned int uart_circ_chars_pending(const struct circ_buf *c)
{
	return (unsigned int)(c->head - c->tail) & (XMIT_RING_SIZE - 1);
}
static inline unsigned int uart_circ_chars_free(const struct circ_buf *c)
{
	return (unsigned int)(c->tail - (c->head + 1)) & (XMIT_RING_SIZE - 1);
}
static inline bool uart_circ_empty(const struct circ_buf *c)
{
	return c->head == c->tail;
}

// Ask for a writer wake-up below this much queued output.
#define WAKEUP_CHARS 256

static inline bool uart_cts_enabled(const struct uart_port *p)
{
	return p->status & UPSTAT_CTS_FLOW;
}
static inline bool uart_softcts_mode(const struct uart_port *p)
{
	return (p->status & (UPSTAT_CTS_FLOW | UPSTAT_HW_CTS)) == UPSTAT_CTS_FLOW;
}
static inline bool uart_console(const struct uart_port *p)
{
	return p->cons && p->cons->index == (short)p->line;
}
static inline bool uart_console_enabled(const struct uart_port *p)
{
	return uart_console(p) && (p->cons->flags & CON_ENABLED);
}

static inline void uart_port_lock_irqsave(struct uart_port *p, unsigned long *flags) __acquires(&p->lock)
{
	spin_lock_irqsave(&p->lock, *flags);
}
static inline void uart_port_unlock_irqrestore(struct uart_port *p, unsigned long flags) __releases(&p->lock)
{
	spin_unlock_irqrestore(&p->lock, flags);
}

extern "C" {
// Registration (drivers).
[[nodiscard]] int uart_register_driver(struct uart_driver *drv);
void uart_unregister_driver(struct uart_driver *drv);
[[nodiscard]] int uart_add_one_port(struct uart_driver *drv, struct uart_port *port);
int uart_remove_one_port(struct uart_driver *drv, struct uart_port *port);
bool uart_match_port(const struct uart_port *port1, const struct uart_port *port2);
int uart_suspend_port(struct uart_driver *drv, struct uart_port *port);
int uart_resume_port(struct uart_driver *drv, struct uart_port *port);

// Helpers for set_termios and the interrupt handlers.
unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old,
				unsigned int min, unsigned int max);
unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud);
void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud);
unsigned long uart_fifo_timeout(struct uart_port *port);
unsigned long uart_poll_timeout(struct uart_port *port);
void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag);
void uart_handle_dcd_change(struct uart_port *port, bool active);
void uart_handle_cts_change(struct uart_port *port, bool active);
void uart_write_wakeup(struct uart_port *port);
void uart_xmit_advance(struct uart_port *port, unsigned int chars);
void uart_xchar_out(struct uart_port *port, int offset);
bool uart_handle_break(struct uart_port *port);
bool uart_handle_sysrq_char(struct uart_port *port, unsigned int ch);
bool uart_prepare_sysrq_char(struct uart_port *port, unsigned int ch);
void uart_unlock_and_check_sysrq(struct uart_port *port) __releases(&port->lock);
void uart_unlock_and_check_sysrq_irqrestore(struct uart_port *port, unsigned long flags) __releases(&port->lock);
bool uart_try_toggle_sysrq(struct uart_port *port, unsigned int ch);
int uart_get_rs485_mode(struct uart_port *port);
int uart_rs485_config(struct uart_port *port);
void uart_sanitize_serial_rs485(struct uart_port *port, struct serial_rs485 *rs485);
void uart_sanitize_serial_rs485_delays(struct uart_port *port, struct serial_rs485 *rs485);
void uart_set_rs485_termination(struct uart_port *port, const struct serial_rs485 *rs485);
void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear);

// Consoles.
void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow);
int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow);
void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char));
struct tty_driver *uart_console_device(struct console *co, int *index);
struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *c);
int uart_parse_earlycon(char *p, unsigned char *iotype, resource_size_t *addr, char **options);
int setup_earlycon(char *buf);
struct earlycon_id;
// Pieces of the early-console set-up, open to the tests.
void earlycon_init_name(struct earlycon_device *device, const char *name);
int earlycon_parse_options(struct earlycon_device *device, char **options);
const struct earlycon_id *earlycon_lookup(const struct earlycon_id *table, const struct earlycon_id *end,
					  const char *buf, const char **options);

// The core's attribute group of a line's device.
const struct attribute_group *uart_tty_dev_attr_group(void);

// The /proc listing of a serial driver.
int uart_proc_show(struct seq_file *m, void *v);

// The PL011's early console: its set-up, write and put-character routines.
int pl011_early_console_setup(struct earlycon_device *device, const char *opt);
void pl011_early_write(struct console *con, const char *s, unsigned int n);
void pl011_putc(struct uart_port *port, unsigned char c);
}

static inline void uart_set_mctrl(struct uart_port *port, unsigned int set)
{
	uart_update_mctrl(port, set, 0);
}
static inline void uart_clear_mctrl(struct uart_port *port, unsigned int clear)
{
	uart_update_mctrl(port, 0, clear);
}
static inline bool uart_tx_stopped(struct uart_port *port)
{
	struct tty_struct *tty = port->state->port.tty;
	return (tty && tty->flow.stopped) || port->hw_stopped;
}

#ifndef B9600
#define B9600 0xD
#endif
#ifndef SERIAL_TYPE_NORMAL
#define SERIAL_TYPE_NORMAL 1
#endif
