/*
 * The tty core's per-byte and per-call paths: a discipline reference taken
 * and dropped (target: at most 2 times an atomic increment and decrement
 * pair, so 4 times the one-atomic floor), and received bytes inserted into
 * a flip buffer 4 KiB at a time, committed and handed on in 64 KiB runs to
 * a counting consumer by the flip work's function, run in place (target:
 * at most 4 times memcpy of the same bytes).
 */
#include "kbench.h"
#include <telvo/tty.h>
#include <telvo/tty_flip.h>
#include <telvo/string.h>
#include <telvo/slab.h>

namespace {

constinit struct tty_ldisc_ops bench_ldisc_ops = { .name = "kbench", .num = 30 };

} // namespace

KBENCH(tty_ldisc_ref_deref, atomic_inc_return, 0, 10000)
{
	auto *tty = static_cast<struct tty_struct *>(kzalloc(sizeof(struct tty_struct), GFP_KERNEL));
	struct tty_ldisc ld = { &bench_ldisc_ops, tty };

	b->cycles = 0;
	if (!tty)
		return;
	init_ldsem(&tty->ldisc_sem);
	tty->ldisc = &ld;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		struct tty_ldisc *r = tty_ldisc_ref(tty);
		kbench_keep(r);
		tty_ldisc_deref(r);
	}
	kbench_stop(b);
	kfree(tty);
}

namespace {

constinit unsigned long bench_received;

size_t counting_receive(struct tty_port *port, const u8 *cp, const u8 *fp, size_t count)
{
	bench_received += count;
	return count;
}

constinit const struct tty_port_client_operations counting_client = { .receive_buf = counting_receive };

alignas(64) constinit u8 flip_src[4096];

} // namespace

// Each op: 4 KiB inserted; every 16th commits as a push does and runs the
// consumer over the 64 KiB gathered.
KBENCH(tty_flip_4k, memcpy, 4096, 64)
{
	auto *port = static_cast<struct tty_port *>(kzalloc(sizeof(struct tty_port), GFP_KERNEL));

	b->cycles = 0;
	if (!port)
		return;
	tty_port_init(port);
	port->client_ops = &counting_client;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		size_t n = tty_insert_flip_string(port, flip_src, sizeof(flip_src));
		kbench_keep(n);
		if ((i & 15) == 15 || i + 1 == b->ops) {
			smp_store_release(&port->buf.tail->commit, port->buf.tail->used);
			port->buf.work.func(&port->buf.work);
		}
	}
	kbench_stop(b);
	tty_port_destroy(port);
	kfree(port);
}
