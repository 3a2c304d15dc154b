/*
 * The default line discipline per byte, over a tty of its own whose driver
 * is a sink, against a copy of the same bytes: 64 KiB written with OPOST
 * and ONLCR (a newline every 64 bytes; target at most 3 x a pipe's round
 * trip, itself near a copy), 64 KiB received in real-raw mode and read
 * back (at most 6x), and the same bytes as canonical 64-byte lines (at
 * most 20x).
 */
#include "kbench.h"
#include <telvo/tty.h>
#include <telvo/tty_flip.h>
#include <telvo/fcntl.h>
#include <telvo/fs.h>
#include <telvo/string.h>

namespace {

constexpr unsigned long BYTES = 64 * 1024;
constexpr size_t PIECE = 2048;
alignas(64) u8 data[BYTES];
alignas(64) u8 sink_buf[PIECE];

int sink_write(struct tty_struct *tty, const u8 *buf, int count)
{
	u8 first = buf[0];
	kbench_keep(first);
	return count;
}

unsigned int sink_room(struct tty_struct *tty) { return BYTES; }

constinit const struct tty_operations sink_ops = {
	.write = sink_write,
	.write_room = sink_room,
};

constinit const struct file_operations plain_fops = {};

// A tty outside every driver table: only what the discipline touches.
struct bench_tty {
	struct tty_driver driver;
	struct tty_port port;
	struct tty_struct tty;
	struct file file;
	struct tty_ldisc_ops ops;

	bool open(tcflag_t lflag, tcflag_t oflag)
	{
		memset(this, 0, sizeof(*this));
		driver.type = TTY_DRIVER_TYPE_SERIAL;
		driver.flags = TTY_DRIVER_REAL_RAW;
		driver.name = "kbench";
		tty_port_init(&port);
		tty.driver = &driver;
		tty.ops = &sink_ops;
		tty.port = &port;
		port.itty = &tty;
		mutex_init(&tty.atomic_write_lock);
		mutex_init(&tty.throttle_mutex);
		mutex_init(&tty.winsize_mutex);
		init_rwsem(&tty.termios_rwsem);
		init_waitqueue_head(&tty.read_wait);
		init_waitqueue_head(&tty.write_wait);
		spin_lock_init(&tty.flow.lock);
		spin_lock_init(&tty.ctrl.lock);
		tty.termios = tty_std_termios;
		tty.termios.c_lflag = lflag;
		tty.termios.c_oflag = oflag;
		if (!lflag)
			tty.termios.c_iflag = 0;
		file.f_op = &plain_fops;
		file.f_flags = O_NONBLOCK;
		n_tty_inherit_ops(&ops);
		return ops.open(&tty) == 0;
	}

	void close()
	{
		ops.close(&tty);
		tty_port_destroy(&port);
	}

	// Receives one piece and reads it back as a reader would.
	void round_trip(const u8 *p, size_t n)
	{
		size_t got = 0;
		(void)ops.receive_buf2(&tty, p, nullptr, n);
		while (got < n) {
			void *cookie = nullptr;
			ssize_t r;
			do {
				r = ops.read(&tty, &file, sink_buf, PIECE, &cookie, 0);
				if (r > 0)
					got += r;
			} while (cookie);
			if (r <= 0)
				break;
		}
		kbench_keep(got);
	}
};

constinit bench_tty bt = {};

void fill_lines(void)
{
	for (unsigned long i = 0; i < BYTES; i++)
		data[i] = (i % 64 == 63) ? '\n' : (u8)('a' + i % 26);
}

} // namespace

KBENCH(n_tty_write_onlcr_64k, memcpy, BYTES, 20)
{
	fill_lines();
	if (!bt.open(tty_std_termios.c_lflag, OPOST | ONLCR))
		return;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		ssize_t w = bt.ops.write(&bt.tty, &bt.file, data, BYTES);
		kbench_keep(w);
	}
	kbench_stop(b);
	bt.close();
}

namespace {
// 64 KiB received and read back in 2 KiB pieces with the given modes.
void receive_64k(struct kbench *b, tcflag_t lflag, tcflag_t oflag)
{
	fill_lines();
	if (!bt.open(lflag, oflag))
		return;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		for (unsigned long off = 0; off < BYTES; off += PIECE)
			bt.round_trip(data + off, PIECE);
	kbench_stop(b);
	bt.close();
}
} // namespace

KBENCH(n_tty_receive_real_raw_64k, memcpy, BYTES, 20)
{
	receive_64k(b, 0, 0);
}

KBENCH(n_tty_receive_canonical_lines_64k, memcpy, BYTES, 20)
{
	receive_64k(b, ICANON | IEXTEN, OPOST | ONLCR);
}
