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

extern "C" {
extern const struct tty_port_client_operations tty_port_default_client_ops;

void tty_port_init(struct tty_port *port);
void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
void tty_port_destroy(struct tty_port *port);
[[nodiscard]] int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty);
struct tty_struct *tty_port_tty_get(struct tty_port *port);
void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty);
}

static inline bool tty_port_kopened(const struct tty_port *port)
{
	return port->iflags & (1UL << TTY_PORT_KOPENED);
}
