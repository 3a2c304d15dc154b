#pragma once
// Tty ports: the per-line object of a driver that outlives single opens
// and owns the line's flip buffer.
#include <telvo/tty_buffer.h>
#include <telvo/kref.h>
#include <telvo/kfifo.h>
#include <telvo/mutex.h>
#include <telvo/spinlock.h>
#include <telvo/wait.h>

struct tty_struct;
struct tty_driver;
struct tty_port;

struct tty_port_operations {
	int (*carrier_raised)(struct tty_port *port);
	void (*dtr_rts)(struct tty_port *port, bool active);
	void (*shutdown)(struct tty_port *port);
	int (*activate)(struct tty_port *port, struct tty_struct *tty);
	void (*destruct)(struct tty_port *port);
};

struct tty_port_client_operations {
	size_t (*receive_buf)(struct tty_port *port, const u8 *cp, const u8 *fp, size_t count);
	void (*lookahead_buf)(struct tty_port *port, const u8 *cp, const u8 *fp, size_t count);
	void (*write_wakeup)(struct tty_port *port);
};

struct tty_port {
	struct tty_bufhead buf;
	struct tty_struct *tty;
	struct tty_struct *itty;
	const struct tty_port_operations *ops;
	const struct tty_port_client_operations *client_ops;
	spinlock_t lock;
	int blocked_open;
	int count;
	wait_queue_head_t open_wait;
	wait_queue_head_t delta_msr_wait;
	unsigned long flags;
	unsigned long iflags;
	unsigned char console : 1;
	struct mutex mutex;
	struct mutex buf_mutex;
	u8 *xmit_buf;
	struct __kfifo xmit_fifo;
	unsigned int close_delay;
	unsigned int closing_wait;
	int drain_delay;
	struct kref kref;
	void *client_data;
};

// Bits of tty_port.iflags.
#define TTY_PORT_INITIALIZED 0
#define TTY_PORT_ACTIVE 2
#define TTY_PORT_KOPENED 5

// Bit of tty_port.flags: a hangup during the carrier wait gives -EAGAIN.
#define ASYNCB_HUP_NOTIFY 0

// Defaults, in jiffies: half a second before blocked openers are woken
// after a close, at most 30 seconds of draining at close.
#define TTY_PORT_CLOSE_DELAY 125
#define TTY_PORT_CLOSING_WAIT 7500
// closing_wait value: close without draining.
#define ASYNC_CLOSING_WAIT_NONE 65535U

struct device;
struct file;
struct attribute_group;

extern "C" {
extern const struct tty_port_client_operations tty_port_default_client_ops;

void tty_port_init(struct tty_port *port);
void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
void tty_port_destroy(struct tty_port *port);
[[nodiscard]] int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty);
struct tty_struct *tty_port_tty_get(struct tty_port *port);
void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty);

struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver, unsigned index,
					struct device *device);
struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver, unsigned index,
					     struct device *device, void *drvdata,
					     const struct attribute_group **attr_grp);
struct device *tty_port_register_device_serdev(struct tty_port *port, struct tty_driver *driver, unsigned index,
					       struct device *host);
struct device *tty_port_register_device_attr_serdev(struct tty_port *port, struct tty_driver *driver,
						    unsigned index, struct device *host, void *drvdata,
						    const struct attribute_group **attr_grp);
void tty_port_unregister_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
// The serial device bus's claim on a port (-ENODEV: none described).
struct device *serdev_tty_port_register(struct tty_port *port, struct device *host, struct tty_driver *drv,
					int idx);
int serdev_tty_port_unregister(struct tty_port *port);

[[nodiscard]] int tty_port_alloc_xmit_buf(struct tty_port *port);
void tty_port_free_xmit_buf(struct tty_port *port);
void tty_port_put(struct tty_port *port);

void tty_port_tty_wakeup(struct tty_port *port);
void tty_port_tty_hangup(struct tty_port *port, bool check_clocal);
int tty_port_carrier_raised(struct tty_port *port);
void tty_port_raise_dtr_rts(struct tty_port *port);
void tty_port_lower_dtr_rts(struct tty_port *port);

// Generic open and close for a driver's tty open and close.
[[nodiscard]] int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp);
[[nodiscard]] int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp);
int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp);
void tty_port_close_end(struct tty_port *port, struct tty_struct *tty);
void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp);
void tty_port_hangup(struct tty_port *port);
// The extra wait at close for a drain delay at a baud rate, in jiffies.
long tty_port_drain_delay(unsigned int baud, int drain_delay);
}

static inline struct tty_port *tty_port_get(struct tty_port *port)
{
	if (port && kref_get_unless_zero(&port->kref))
		return port;
	return nullptr;
}

static inline bool tty_port_initialized(const struct tty_port *port)
{
	return port->iflags & (1UL << TTY_PORT_INITIALIZED);
}

static inline bool tty_port_active(const struct tty_port *port)
{
	return port->iflags & (1UL << TTY_PORT_ACTIVE);
}

static inline bool tty_port_kopened(const struct tty_port *port)
{
	return port->iflags & (1UL << TTY_PORT_KOPENED);
}
