// The serial core's write path: 4095 bytes into an empty transmit ring,
// against copying the same bytes.
#include "kbench.h"
#include <telvo/serial_core.h>
#include <telvo/tty.h>
#include <telvo/slab.h>
#include <telvo/gfp.h>
#include <telvo/string.h>

namespace {
void nop_port(struct uart_port *) {}
unsigned int no_mctrl(struct uart_port *)
{
	return 0;
}

constinit const struct uart_ops bench_ops = {
	.get_mctrl = no_mctrl,
	.stop_tx = nop_port,
	.start_tx = nop_port,
};
} // namespace

KBENCH(uart_write_ring, memcpy, 4095, 200)
{
	static struct uart_driver drv = {};
	static struct uart_port port = {};
	static u8 data[4095];

	drv.driver_name = "benchuart";
	drv.dev_name = "ttyBENCH";
	drv.nr = 1;
	if (uart_register_driver(&drv))
		return;
	port.ops = &bench_ops;
	struct tty_struct *tty = (struct tty_struct *)kzalloc(sizeof(*tty), GFP_KERNEL);
	unsigned long page = get_zeroed_page(GFP_KERNEL);
	if (tty && page && uart_add_one_port(&drv, &port) == 0) {
		struct uart_state *state = &drv.state[0];
		state->xmit.buf = (char *)page;
		tty->driver_data = state;
		const struct tty_operations *ops = drv.tty_driver->ops;
		kbench_start(b);
		for (unsigned long i = 0; i < b->ops; i++) {
			int n = ops->write(tty, data, sizeof(data));
			kbench_keep(n);
			state->xmit.head = state->xmit.tail = 0;
		}
		kbench_stop(b);
		state->xmit.buf = nullptr;
		(void)uart_remove_one_port(&drv, &port);
	}
	if (page)
		free_page(page);
	kfree(tty);
	uart_unregister_driver(&drv);
}
