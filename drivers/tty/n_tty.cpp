// The default line discipline: line editing, echo, signal characters,
// canonical and raw reads, output post-processing.
#include <telvo/tty.h>
#include <telvo/tty_flip.h>
#include <telvo/guard.h>
#include <telvo/tty_ldisc.h>
#include <telvo/atomic.h>
#include <telvo/bitmap.h>
#include <telvo/bitops.h>
#include <telvo/bug.h>
#include <telvo/ctype.h>
#include <telvo/errno.h>
#include <telvo/fcntl.h>
#include <telvo/fs.h>
#include <telvo/jiffies.h>
#include <telvo/mutex.h>
#include <telvo/poll.h>
#include <telvo/printk.h>
#include <telvo/ratelimit.h>
#include <telvo/rwsem.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/signal.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/uaccess.h>
#include <telvo/vmalloc.h>
#include <telvo/wait.h>

#include "n_tty_internal.h"
#include "tty_settings.h"

namespace {
constexpr size_t N_TTY_BUF_SIZE = 4096;
constexpr size_t N_TTY_BUF_MASK = N_TTY_BUF_SIZE - 1;
constexpr size_t MASK(size_t x) { return x & N_TTY_BUF_MASK; }
constexpr unsigned int TTY_THRESHOLD_THROTTLE = 128;
constexpr unsigned int TTY_THRESHOLD_UNTHROTTLE = 128;
// Echo output waits for whole blocks of this size while input arrives.
constexpr size_t ECHO_BLOCK = 256;
// Unprinted echoes never get closer than this to overrunning the ring.
constexpr size_t ECHO_DISCARD_WATERMARK = N_TTY_BUF_SIZE - (ECHO_BLOCK + 32);
// Tenths of a second in jiffies.
constexpr long TENTH = 25;

constexpr unsigned char ECHO_OP_START = 0xff;
constexpr unsigned char ECHO_OP_MOVE_BACK_COL = 0x80;
constexpr unsigned char ECHO_OP_SET_CANON_COL = 0x81;
constexpr unsigned char ECHO_OP_ERASE_TAB = 0x82;

// Flags of a packet-mode status byte.
constexpr unsigned char TIOCPKT_FLUSHREAD = 1;

enum { ERASE, WERASE, KILL };

inline bool iflag(const struct tty_struct *tty, tcflag_t f) { return tty->termios.c_iflag & f; }
inline bool oflag(const struct tty_struct *tty, tcflag_t f) { return tty->termios.c_oflag & f; }
inline bool lflag(const struct tty_struct *tty, tcflag_t f) { return tty->termios.c_lflag & f; }
inline cc_t cc(const struct tty_struct *tty, int slot) { return tty->termios.c_cc[slot]; }

inline bool is_utf8_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }
inline bool is_continuation(unsigned char c, const struct tty_struct *tty)
{
	return iflag(tty, IUTF8) && is_utf8_continuation(c);
}

inline struct n_tty_data *ldata_of(struct tty_struct *tty)
{
	return static_cast<struct n_tty_data *>(tty->disc_data);
}

inline unsigned char *read_buf_addr(struct n_tty_data *ldata, size_t i)
{
	return &ldata->read_buf[i & N_TTY_BUF_MASK];
}
inline unsigned char read_buf(const struct n_tty_data *ldata, size_t i)
{
	return ldata->read_buf[i & N_TTY_BUF_MASK];
}
inline unsigned char echo_buf(const struct n_tty_data *ldata, size_t i)
{
	smp_rmb();
	return ldata->echo_buf[i & N_TTY_BUF_MASK];
}

inline void put_tty_queue(unsigned char c, struct n_tty_data *ldata)
{
	*read_buf_addr(ldata, ldata->read_head) = c;
	ldata->read_head++;
}

inline size_t read_cnt(const struct n_tty_data *ldata)
{
	return ldata->read_head - ldata->read_tail;
}

// Bytes a reader can take now.
size_t readable(const struct tty_struct *tty, const struct n_tty_data *ldata)
{
	if (ldata->icanon && !lflag(tty, EXTPROC))
		return ldata->canon_head - ldata->read_tail;
	return ldata->commit_head - ldata->read_tail;
}

bool is_pty(const struct tty_struct *tty)
{
	return tty->driver->type == TTY_DRIVER_TYPE_PTY;
}

void n_tty_kick_worker(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (!ldata->no_room)
		return;
	ldata->no_room = false;
	static DEFINE_RATELIMIT_STATE(rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	if (!tty->port->itty && __ratelimit(&rs))
		pr_warn("scheduling with invalid itty\n");
	if (test_bit(TTY_LDISC_HALTED, &tty->flags) && __ratelimit(&rs))
		pr_warn("scheduling buffer work for halted ldisc\n");
	tty_buffer_restart_work(tty->port);
}

void n_tty_check_unthrottle(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (is_pty(tty)) {
		if (readable(tty, ldata) > TTY_THRESHOLD_UNTHROTTLE)
			return;
		n_tty_kick_worker(tty);
		tty_wakeup(tty->link);
		return;
	}
	// The flow-change marker tells the tty core the decision is current;
	// when the receive side raced us it asks for another round.
	while (1) {
		WRITE_ONCE(tty->flow_change, TTY_UNTHROTTLE_SAFE);
		smp_mb();
		if (readable(tty, ldata) > TTY_THRESHOLD_UNTHROTTLE)
			break;
		n_tty_kick_worker(tty);
		if (!tty_unthrottle_safe(tty))
			break;
	}
	WRITE_ONCE(tty->flow_change, 0);
}

void n_tty_check_throttle(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (ldata->icanon && ldata->canon_head == ldata->read_tail)
		return;
	while (1) {
		WRITE_ONCE(tty->flow_change, TTY_THROTTLE_SAFE);
		smp_mb();
		if (N_TTY_BUF_SIZE - read_cnt(ldata) >= TTY_THRESHOLD_THROTTLE)
			break;
		if (!tty_throttle_safe(tty))
			break;
	}
	WRITE_ONCE(tty->flow_change, 0);
}

void reset_buffer_flags(struct n_tty_data *ldata)
{
	ldata->read_head = ldata->canon_head = ldata->read_tail = 0;
	ldata->commit_head = 0;
	ldata->line_start = 0;
	ldata->erasing = 0;
	bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
	ldata->push = 0;
	ldata->lookahead_count = 0;
}

void n_tty_packet_mode_flush(struct tty_struct *tty)
{
	if (tty->link && tty->link->ctrl.packet) {
		{
			Guard<spinlock_t, IrqSave> guard(&tty->ctrl.lock);
			tty->ctrl.pktstatus |= TIOCPKT_FLUSHREAD;
		}
		wake_up_interruptible(&tty->link->read_wait);
	}
}

// ---- Echo staging and output ----

void add_echo_byte(unsigned char c, struct n_tty_data *ldata)
{
	ldata->echo_buf[ldata->echo_head & N_TTY_BUF_MASK] = c;
	smp_wmb(); // the byte is visible before the head moves past it
	ldata->echo_head++;
}

void echo_move_back_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_MOVE_BACK_COL, ldata);
}

void echo_set_canon_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_SET_CANON_COL, ldata);
}

void echo_erase_tab(unsigned int num_chars, bool after_tab, struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_ERASE_TAB, ldata);
	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte((unsigned char)num_chars, ldata);
}

void echo_char_raw(unsigned char c, struct n_tty_data *ldata)
{
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		add_echo_byte(c, ldata);
	}
}

void echo_char(unsigned char c, const struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));

	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		if (lflag(tty, ECHOCTL) && iscntrl(c) && c != '\t')
			add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(c, ldata);
	}
}

void finish_erasing(struct n_tty_data *ldata)
{
	if (ldata->erasing) {
		echo_char_raw('/', ldata);
		ldata->erasing = 0;
	}
}

} // namespace

// One character through output processing with `space` bytes of driver
// room: the bytes used, or -1 when it does not fit.
int n_tty_do_output_char(unsigned char c, struct tty_struct *tty, int space)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int spaces;

	if (!space)
		return -1;

	switch (c) {
	case '\n':
		if (oflag(tty, ONLRET))
			ldata->column = 0;
		if (oflag(tty, ONLCR)) {
			if (space < 2)
				return -1;
			ldata->canon_column = ldata->column = 0;
			tty->ops->write(tty, (const unsigned char *)"\r\n", 2);
			return 2;
		}
		ldata->canon_column = ldata->column;
		break;
	case '\r':
		if (oflag(tty, ONOCR) && ldata->column == 0)
			return 0;
		if (oflag(tty, OCRNL)) {
			c = '\n';
			if (oflag(tty, ONLRET))
				ldata->canon_column = ldata->column = 0;
			break;
		}
		ldata->canon_column = ldata->column = 0;
		break;
	case '\t':
		spaces = 8 - (ldata->column & 7);
		if ((tty->termios.c_oflag & TABDLY) == XTABS) {
			if (space < spaces)
				return -1;
			ldata->column += spaces;
			tty->ops->write(tty, (const unsigned char *)"        ", spaces);
			return spaces;
		}
		ldata->column += spaces;
		break;
	case '\b':
		if (ldata->column > 0)
			ldata->column--;
		break;
	default:
		if (!iscntrl(c)) {
			if (oflag(tty, OLCUC) && islower(c))
				c = c - 0x20;
			if (!is_continuation(c, tty))
				ldata->column++;
		}
		break;
	}

	tty_put_char(tty, c);
	return 1;
}

namespace {

// The echo engine: outputs committed echo bytes while the driver has room.
size_t __process_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space, old_space;
	size_t tail;
	unsigned char c;

	old_space = space = (int)tty_write_room(tty);

	tail = ldata->echo_tail;
	while (MASK(ldata->echo_commit) != MASK(tail)) {
		c = echo_buf(ldata, tail);
		if (c == ECHO_OP_START) {
			unsigned char op;
			bool space_left = true;

			// An operation whose bytes are not all committed waits.
			if (MASK(ldata->echo_commit) == MASK(tail + 1))
				goto not_yet_stored;
			op = echo_buf(ldata, tail + 1);

			switch (op) {
			case ECHO_OP_ERASE_TAB: {
				unsigned int num_chars, num_bs;

				if (MASK(ldata->echo_commit) == MASK(tail + 2))
					goto not_yet_stored;
				num_chars = echo_buf(ldata, tail + 2);
				if (!(num_chars & 0x80))
					num_chars += ldata->canon_column;
				num_bs = 8 - (num_chars & 7);

				if ((int)num_bs > space) {
					space_left = false;
					break;
				}
				space -= num_bs;
				while (num_bs--) {
					tty_put_char(tty, '\b');
					if (ldata->column > 0)
						ldata->column--;
				}
				tail += 3;
				break;
			}
			case ECHO_OP_SET_CANON_COL:
				ldata->canon_column = ldata->column;
				tail += 2;
				break;
			case ECHO_OP_MOVE_BACK_COL:
				if (ldata->column > 0)
					ldata->column--;
				tail += 2;
				break;
			case ECHO_OP_START:
				if (space < 1) {
					space_left = false;
					break;
				}
				tty_put_char(tty, ECHO_OP_START);
				ldata->column++;
				space--;
				tail += 2;
				break;
			default:
				// A control character echoed as a caret pair.
				if (space < 2) {
					space_left = false;
					break;
				}
				tty_put_char(tty, '^');
				tty_put_char(tty, op ^ 0100);
				ldata->column += 2;
				space -= 2;
				tail += 2;
				break;
			}
			if (!space_left)
				break;
		} else {
			if (oflag(tty, OPOST)) {
				int retval = n_tty_do_output_char(c, tty, space);

				if (retval < 0)
					break;
				space -= retval;
			} else {
				if (!space)
					break;
				tty_put_char(tty, c);
				space -= 1;
			}
			tail += 1;
		}
	}

	// Keep room for new echoes: drop whole unprinted operations.
	while (ldata->echo_commit > tail && ldata->echo_commit - tail >= ECHO_DISCARD_WATERMARK) {
		if (echo_buf(ldata, tail) == ECHO_OP_START) {
			if (echo_buf(ldata, tail + 1) == ECHO_OP_ERASE_TAB)
				tail += 3;
			else
				tail += 2;
		} else {
			tail++;
		}
	}

not_yet_stored:
	ldata->echo_tail = tail;
	return (size_t)(old_space - space);
}

void commit_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t nr, old, echoed;
	size_t head;

	mutex_lock(&ldata->output_lock);
	head = ldata->echo_head;
	ldata->echo_mark = head;
	old = ldata->echo_commit - ldata->echo_tail;

	// Echo output waits for a full block, and again for each further one.
	nr = head - ldata->echo_tail;
	if (nr < ECHO_BLOCK || (nr % ECHO_BLOCK > old % ECHO_BLOCK)) {
		mutex_unlock(&ldata->output_lock);
		return;
	}

	ldata->echo_commit = head;
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);

	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

// Releases the staged echoes up to `commit` and outputs what fits.
void output_echoes(struct tty_struct *tty, size_t commit)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t echoed;

	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = commit;
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);

	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

void process_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (ldata->echo_mark != ldata->echo_tail)
		output_echoes(tty, ldata->echo_mark);
}

// At the end of a received chunk: everything staged goes out.
void flush_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if ((lflag(tty, ECHO) || lflag(tty, ECHONL)) && ldata->echo_commit != ldata->echo_head)
		output_echoes(tty, ldata->echo_head);
}

// Block output: as many bytes as need no translation, in one driver call.
ssize_t process_output_block(struct tty_struct *tty, const unsigned char *buf, size_t nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space;
	size_t i;
	const unsigned char *cp;

	mutex_lock(&ldata->output_lock);

	space = (int)tty_write_room(tty);
	if (space <= 0) {
		mutex_unlock(&ldata->output_lock);
		return space;
	}
	if (nr > (size_t)space)
		nr = (size_t)space;

	for (i = 0, cp = buf; i < nr; i++, cp++) {
		unsigned char c = *cp;

		switch (c) {
		case '\n':
			if (oflag(tty, ONLRET))
				ldata->column = 0;
			if (oflag(tty, ONLCR))
				goto break_out;
			ldata->canon_column = ldata->column;
			break;
		case '\r':
			if (oflag(tty, ONOCR) && ldata->column == 0)
				goto break_out;
			if (oflag(tty, OCRNL))
				goto break_out;
			ldata->canon_column = ldata->column = 0;
			break;
		case '\t':
			goto break_out;
		case '\b':
			if (ldata->column > 0)
				ldata->column--;
			break;
		default:
			if (!iscntrl(c)) {
				if (oflag(tty, OLCUC))
					goto break_out;
				if (!is_continuation(c, tty))
					ldata->column++;
			}
			break;
		}
	}
break_out:
	ssize_t i_written = tty->ops->write(tty, buf, (int)i);

	mutex_unlock(&ldata->output_lock);
	return i_written;
}

int process_output(unsigned char c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space, retval;

	mutex_lock(&ldata->output_lock);
	space = (int)tty_write_room(tty);
	retval = n_tty_do_output_char(c, tty, space);
	mutex_unlock(&ldata->output_lock);
	return retval < 0 ? -1 : 0;
}

// ---- Receive side ----

void n_tty_receive_char_flagged(struct tty_struct *tty, unsigned char c, u8 flag);

void isig(int sig, struct tty_struct *tty)
{
	struct pid *tty_pgrp = tty_get_pgrp(tty);

	if (tty_pgrp) {
		kill_pgrp(tty_pgrp, sig, 1);
		put_pid(tty_pgrp);
	}
}

void n_tty_receive_signal_char(struct tty_struct *tty, int signal, unsigned char c);

// Called with the settings lock held for reading; upgrades it for the flush.
void n_tty_flush_and_signal(struct tty_struct *tty, int sig) __no_thread_safety_analysis
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (lflag(tty, NOFLSH)) {
		isig(sig, tty);
		return;
	}
	// Nobody may read or change the read state while it is flushed.
	up_read(&tty->termios_rwsem);
	down_write(&tty->termios_rwsem);

	isig(sig, tty);

	mutex_lock(&ldata->output_lock);
	ldata->echo_head = ldata->echo_tail = 0;
	ldata->echo_mark = ldata->echo_commit = 0;
	mutex_unlock(&ldata->output_lock);

	tty_driver_flush_buffer(tty);
	reset_buffer_flags(ldata);
	n_tty_packet_mode_flush(tty);

	up_write(&tty->termios_rwsem);
	down_read(&tty->termios_rwsem);
}

void n_tty_receive_signal_char(struct tty_struct *tty, int signal, unsigned char c)
{
	n_tty_flush_and_signal(tty, signal);
	if (iflag(tty, IXON))
		start_tty(tty);
	if (lflag(tty, ECHO)) {
		echo_char(c, tty);
		commit_echoes(tty);
	} else {
		process_echoes(tty);
	}
}

void n_tty_receive_break(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (iflag(tty, IGNBRK))
		return;
	if (iflag(tty, BRKINT)) {
		n_tty_flush_and_signal(tty, SIGINT);
		return;
	}
	if (iflag(tty, PARMRK)) {
		put_tty_queue('\377', ldata);
		put_tty_queue('\0', ldata);
	}
	put_tty_queue('\0', ldata);
}

void n_tty_receive_overrun(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	ldata->num_overrun++;
	if (time_after(jiffies, ldata->overrun_time + HZ) || time_after(ldata->overrun_time, jiffies)) {
		pr_warn("%s %s: %d input overrun(s)\n", tty_driver_name(tty), tty_name(tty), ldata->num_overrun);
		ldata->overrun_time = jiffies;
		ldata->num_overrun = 0;
	}
}

void n_tty_receive_parity_error(struct tty_struct *tty, unsigned char c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (iflag(tty, INPCK)) {
		if (iflag(tty, IGNPAR))
			return;
		if (iflag(tty, PARMRK)) {
			put_tty_queue('\377', ldata);
			put_tty_queue('\0', ldata);
			put_tty_queue(c, ldata);
		} else {
			put_tty_queue('\0', ldata);
		}
	} else {
		put_tty_queue(c, ldata);
	}
}

void n_tty_receive_char_flagged(struct tty_struct *tty, unsigned char c, u8 flag)
{
	switch (flag) {
	case TTY_BREAK:
		n_tty_receive_break(tty);
		break;
	case TTY_PARITY:
	case TTY_FRAME:
		n_tty_receive_parity_error(tty, c);
		break;
	case TTY_OVERRUN:
		n_tty_receive_overrun(tty);
		break;
	default:
		pr_err("%s %s: unknown flag %d\n", tty_driver_name(tty), tty_name(tty), flag);
		break;
	}
}

void n_tty_receive_char_lnext(struct tty_struct *tty, unsigned char c, u8 flag);

// Removes the last character, word or line of the current input line.
void eraser(unsigned char c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int kill_type, seen_alnums, cnt;
	size_t head;

	if (ldata->read_head == ldata->canon_head)
		return;
	if (c == cc(tty, VERASE))
		kill_type = ERASE;
	else if (c == cc(tty, VWERASE))
		kill_type = WERASE;
	else {
		if (!lflag(tty, ECHO)) {
			ldata->read_head = ldata->canon_head;
			return;
		}
		if (!lflag(tty, ECHOK) || !lflag(tty, ECHOKE) || !lflag(tty, ECHOE)) {
			ldata->read_head = ldata->canon_head;
			finish_erasing(ldata);
			echo_char(cc(tty, VKILL), tty);
			if (lflag(tty, ECHOK))
				echo_char_raw('\n', ldata);
			return;
		}
		kill_type = KILL;
	}

	seen_alnums = 0;
	while (MASK(ldata->read_head) != MASK(ldata->canon_head)) {
		head = ldata->read_head;

		// Step back over one character, never into a partial one.
		do {
			head--;
			c = read_buf(ldata, head);
		} while (is_continuation(c, tty) && MASK(head) != MASK(ldata->canon_head));

		if (is_continuation(c, tty))
			break;

		if (kill_type == WERASE) {
			if (isalnum(c) || c == '_')
				seen_alnums++;
			else if (seen_alnums)
				break;
		}
		cnt = (int)(ldata->read_head - head);
		ldata->read_head = head;
		if (lflag(tty, ECHO)) {
			if (lflag(tty, ECHOPRT)) {
				if (!ldata->erasing) {
					echo_char_raw('\\', ldata);
					ldata->erasing = 1;
				}
				echo_char(c, tty);
				while (--cnt > 0) {
					head++;
					echo_char_raw(read_buf(ldata, head), ldata);
					echo_move_back_col(ldata);
				}
			} else if (kill_type == ERASE && !lflag(tty, ECHOE)) {
				echo_char(cc(tty, VERASE), tty);
			} else if (c == '\t') {
				unsigned int num_chars = 0;
				bool after_tab = false;
				size_t tail = ldata->read_head;

				// Columns taken since the last tab or the line start.
				while (MASK(tail) != MASK(ldata->canon_head)) {
					tail--;
					c = read_buf(ldata, tail);
					if (c == '\t') {
						after_tab = true;
						break;
					} else if (iscntrl(c)) {
						if (lflag(tty, ECHOCTL))
							num_chars += 2;
					} else if (!is_continuation(c, tty)) {
						num_chars++;
					}
				}
				echo_erase_tab(num_chars, after_tab, ldata);
			} else {
				if (iscntrl(c) && lflag(tty, ECHOCTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
				if (!iscntrl(c) || lflag(tty, ECHOCTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
			}
		}
		if (kill_type == ERASE)
			break;
	}
	if (ldata->read_head == ldata->canon_head && lflag(tty, ECHO))
		finish_erasing(ldata);
}

// Flow-control characters; true when c was one (and is consumed).
bool n_tty_receive_char_flow_ctrl(struct tty_struct *tty, unsigned char c, bool lookahead_done)
{
	if (!(iflag(tty, IXON) && (c == cc(tty, VSTART) || c == cc(tty, VSTOP))))
		return false;
	if (lookahead_done)
		return true;
	if (c == cc(tty, VSTART)) {
		start_tty(tty);
		process_echoes(tty);
		return true;
	}
	stop_tty(tty);
	return true;
}

void n_tty_ixany_restart(struct tty_struct *tty)
{
	if (tty->flow.stopped && !tty->flow.tco_stopped && iflag(tty, IXANY)) {
		start_tty(tty);
		process_echoes(tty);
	}
}

void n_tty_terminate_line(struct tty_struct *tty, unsigned char c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	set_bit(ldata->read_head & N_TTY_BUF_MASK, ldata->read_flags);
	put_tty_queue(c, ldata);
	smp_store_release(&ldata->canon_head, ldata->read_head);
	kill_fasync(&tty->fasync, SIGPOLL, POLL_IN);
	wake_up_interruptible_poll(&tty->read_wait, EPOLLIN | EPOLLRDNORM);
}

// Echoes an ordinary character (a newline raw when asked) and stores it,
// doubling 0xFF under PARMRK.
void echo_and_store(struct tty_struct *tty, unsigned char c, bool raw_newline)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (lflag(tty, ECHO)) {
		finish_erasing(ldata);
		if (raw_newline && c == '\n') {
			echo_char_raw('\n', ldata);
		} else {
			if (ldata->canon_head == ldata->read_head)
				echo_set_canon_col(ldata);
			echo_char(c, tty);
		}
		commit_echoes(tty);
	}
	if (c == (unsigned char)'\377' && iflag(tty, PARMRK))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
}

void n_tty_receive_char_special(struct tty_struct *tty, unsigned char c, bool lookahead_done)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (iflag(tty, IXON) && n_tty_receive_char_flow_ctrl(tty, c, lookahead_done))
		return;

	if (lflag(tty, ISIG)) {
		if (c == cc(tty, VINTR)) {
			n_tty_receive_signal_char(tty, SIGINT, c);
			return;
		} else if (c == cc(tty, VQUIT)) {
			n_tty_receive_signal_char(tty, SIGQUIT, c);
			return;
		} else if (c == cc(tty, VSUSP)) {
			n_tty_receive_signal_char(tty, SIGTSTP, c);
			return;
		}
	}

	n_tty_ixany_restart(tty);

	if (c == '\r') {
		if (iflag(tty, IGNCR))
			return;
		if (iflag(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && iflag(tty, INLCR)) {
		c = '\r';
	}

	if (ldata->icanon) {
		if (c == cc(tty, VERASE) || c == cc(tty, VKILL) || (c == cc(tty, VWERASE) && lflag(tty, IEXTEN))) {
			eraser(c, tty);
			commit_echoes(tty);
			return;
		}
		if (c == cc(tty, VLNEXT) && lflag(tty, IEXTEN)) {
			ldata->lnext = 1;
			if (lflag(tty, ECHO)) {
				finish_erasing(ldata);
				if (lflag(tty, ECHOCTL)) {
					echo_char_raw('^', ldata);
					echo_char_raw('\b', ldata);
					commit_echoes(tty);
				}
			}
			return;
		}
		if (c == cc(tty, VREPRINT) && lflag(tty, ECHO) && lflag(tty, IEXTEN)) {
			size_t tail = ldata->canon_head;

			finish_erasing(ldata);
			echo_char(c, tty);
			echo_char_raw('\n', ldata);
			while (MASK(tail) != MASK(ldata->read_head)) {
				echo_char(read_buf(ldata, tail), tty);
				tail++;
			}
			commit_echoes(tty);
			return;
		}
		if (c == '\n') {
			if (lflag(tty, ECHO) || lflag(tty, ECHONL)) {
				echo_char_raw('\n', ldata);
				commit_echoes(tty);
			}
			n_tty_terminate_line(tty, c);
			return;
		}
		if (c == cc(tty, VEOF)) {
			n_tty_terminate_line(tty, 0);
			return;
		}
		if (c == cc(tty, VEOL) || (c == cc(tty, VEOL2) && lflag(tty, IEXTEN))) {
			if (lflag(tty, ECHO)) {
				if (ldata->canon_head == ldata->read_head)
					echo_set_canon_col(ldata);
				echo_char(c, tty);
				commit_echoes(tty);
			}
			if (c == (unsigned char)'\377' && iflag(tty, PARMRK))
				put_tty_queue(c, ldata);
			n_tty_terminate_line(tty, c);
			return;
		}
	}

	echo_and_store(tty, c, true);
}

void n_tty_receive_char(struct tty_struct *tty, unsigned char c)
{
	n_tty_ixany_restart(tty);
	echo_and_store(tty, c, false);
}

unsigned char preprocess(struct tty_struct *tty, unsigned char c)
{
	if (iflag(tty, ISTRIP))
		c &= 0x7f;
	if (iflag(tty, IUCLC) && lflag(tty, IEXTEN))
		c = tolower(c);
	return c;
}

void n_tty_receive_char_lnext(struct tty_struct *tty, unsigned char c, u8 flag)
{
	if (likely(flag == TTY_NORMAL)) {
		c = preprocess(tty, c);
		n_tty_receive_char(tty, c);
	} else {
		n_tty_receive_char_flagged(tty, c, flag);
	}
}

void n_tty_receive_buf_real_raw(struct tty_struct *tty, const unsigned char *cp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t head, n;

	head = MASK(ldata->read_head);
	n = min(count, N_TTY_BUF_SIZE - head);
	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
	cp += n;
	count -= n;

	head = MASK(ldata->read_head);
	n = min(count, N_TTY_BUF_SIZE - head);
	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
}

void n_tty_receive_buf_raw(struct tty_struct *tty, const unsigned char *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 flag = TTY_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == TTY_NORMAL))
			put_tty_queue(*cp++, ldata);
		else
			n_tty_receive_char_flagged(tty, *cp++, flag);
	}
}

void n_tty_receive_buf_closing(struct tty_struct *tty, const unsigned char *cp, const u8 *fp, size_t count,
			       bool lookahead_done)
{
	u8 flag = TTY_NORMAL;

	while (count--) {
		unsigned char c = *cp++;

		if (fp)
			flag = *fp++;
		if (likely(flag == TTY_NORMAL)) {
			c = preprocess(tty, c);
			if (iflag(tty, IXON) && n_tty_receive_char_flow_ctrl(tty, c, lookahead_done))
				continue;
			if (tty->flow.stopped && !tty->flow.tco_stopped && iflag(tty, IXANY) &&
			    c != cc(tty, VINTR) && c != cc(tty, VQUIT) && c != cc(tty, VSUSP)) {
				start_tty(tty);
				process_echoes(tty);
			}
		}
	}
}

void n_tty_receive_buf_standard(struct tty_struct *tty, const unsigned char *cp, const u8 *fp, size_t count,
				bool lookahead_done)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 flag = TTY_NORMAL;

	while (count--) {
		unsigned char c = *cp++;

		if (fp)
			flag = *fp++;

		if (ldata->lnext) {
			ldata->lnext = 0;
			n_tty_receive_char_lnext(tty, c, flag);
			continue;
		}
		if (unlikely(flag != TTY_NORMAL)) {
			n_tty_receive_char_flagged(tty, c, flag);
			continue;
		}
		c = preprocess(tty, c);
		if (lflag(tty, EXTPROC)) {
			put_tty_queue(c, ldata);
			continue;
		}
		if (test_bit(c, ldata->char_map))
			n_tty_receive_char_special(tty, c, lookahead_done);
		else
			n_tty_receive_char(tty, c);
	}
}

bool needs_preprocess(const struct tty_struct *tty)
{
	return iflag(tty, ISTRIP) || (iflag(tty, IUCLC) && lflag(tty, IEXTEN));
}

void __receive_buf(struct tty_struct *tty, const unsigned char *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t la_count = min(ldata->lookahead_count, count);

	if (ldata->real_raw) {
		n_tty_receive_buf_real_raw(tty, cp, count);
	} else if (ldata->raw || (lflag(tty, EXTPROC) && !needs_preprocess(tty))) {
		n_tty_receive_buf_raw(tty, cp, fp, count);
	} else if (tty->closing && !lflag(tty, EXTPROC)) {
		if (la_count > 0)
			n_tty_receive_buf_closing(tty, cp, fp, la_count, true);
		if (count > la_count)
			n_tty_receive_buf_closing(tty, cp + la_count, fp ? fp + la_count : nullptr, count - la_count,
						  false);
	} else {
		if (la_count > 0)
			n_tty_receive_buf_standard(tty, cp, fp, la_count, true);
		if (count > la_count)
			n_tty_receive_buf_standard(tty, cp + la_count, fp ? fp + la_count : nullptr,
						   count - la_count, false);
		flush_echoes(tty);
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}

	ldata->lookahead_count -= la_count;

	if (ldata->icanon && !lflag(tty, EXTPROC))
		return;

	// Non-canonical readers see the data now.
	smp_store_release(&ldata->commit_head, ldata->read_head);
	if (read_cnt(ldata)) {
		kill_fasync(&tty->fasync, SIGPOLL, POLL_IN);
		wake_up_interruptible_poll(&tty->read_wait, EPOLLIN | EPOLLRDNORM);
	}
}

size_t n_tty_receive_buf_common(struct tty_struct *tty, const unsigned char *cp, const u8 *fp, size_t count,
				bool flow)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n, rcvd = 0;
	int room;
	bool overflow = false;

	down_read(&tty->termios_rwsem);

	do {
		size_t tail = smp_load_acquire(&ldata->read_tail);

		room = (int)(N_TTY_BUF_SIZE - (ldata->read_head - tail));
		if (iflag(tty, PARMRK))
			room = DIV_ROUND_UP(room, 3);
		room--;
		if (room <= 0) {
			overflow = ldata->icanon && ldata->canon_head == tail;
			// A full unterminated line keeps taking one character in
			// place of its last, so erase and newline still arrive.
			if (overflow && room < 0)
				ldata->read_head--;
			room = overflow;
			ldata->no_room = flow && !room;
		} else {
			overflow = false;
		}

		n = min(count, (size_t)room);
		if (!n)
			break;

		// Only a parity-error byte is skipped in overflow.
		if (!overflow || !fp || *fp != TTY_PARITY)
			__receive_buf(tty, cp, fp, n);

		cp += n;
		if (fp)
			fp += n;
		count -= n;
		rcvd += n;
	} while (!test_bit(TTY_LDISC_CHANGING, &tty->flags));

	tty->receive_room = (unsigned int)room;

	if (is_pty(tty)) {
		if (overflow) {
			WRITE_ONCE(tty->flow_change, TTY_UNTHROTTLE_SAFE);
			smp_mb();
			(void)tty_unthrottle_safe(tty);
			WRITE_ONCE(tty->flow_change, 0);
		}
	} else {
		n_tty_check_throttle(tty);
	}

	if (unlikely(ldata->no_room)) {
		smp_mb();
		if (!readable(tty, ldata))
			n_tty_kick_worker(tty);
	}

	up_read(&tty->termios_rwsem);
	return rcvd;
}

void n_tty_receive_buf(struct tty_struct *tty, const unsigned char *cp, const u8 *fp, size_t count)
{
	n_tty_receive_buf_common(tty, cp, fp, count, false);
}

size_t n_tty_receive_buf2(struct tty_struct *tty, const unsigned char *cp, const u8 *fp, size_t count)
{
	return n_tty_receive_buf_common(tty, cp, fp, count, true);
}

void n_tty_lookahead_flow_ctrl(struct tty_struct *tty, const unsigned char *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 flag = TTY_NORMAL;

	ldata->lookahead_count += count;
	if (!iflag(tty, IXON))
		return;
	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == TTY_NORMAL))
			n_tty_receive_char_flow_ctrl(tty, *cp, false);
		cp++;
	}
}

// ---- Settings ----

void n_tty_set_termios(struct tty_struct *tty, const struct ktermios *old)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (!old || (old->c_lflag ^ tty->termios.c_lflag) & (ICANON | EXTPROC)) {
		bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
		ldata->line_start = ldata->read_tail;
		// Pending data becomes one line when line mode comes on.
		if (!lflag(tty, ICANON) || !read_cnt(ldata)) {
			ldata->canon_head = ldata->read_tail;
			ldata->push = 0;
		} else {
			set_bit((ldata->read_head - 1) & N_TTY_BUF_MASK, ldata->read_flags);
			ldata->canon_head = ldata->read_head;
			ldata->push = 1;
		}
		ldata->commit_head = ldata->read_head;
		ldata->erasing = 0;
		ldata->lnext = 0;
	}

	ldata->icanon = lflag(tty, ICANON);

	if (iflag(tty, ISTRIP) || iflag(tty, IUCLC) || iflag(tty, IGNCR) || iflag(tty, ICRNL) || iflag(tty, INLCR) ||
	    lflag(tty, ICANON) || iflag(tty, IXON) || lflag(tty, ISIG) || lflag(tty, ECHO) || iflag(tty, PARMRK)) {
		bitmap_zero(ldata->char_map, 256);

		if (iflag(tty, IGNCR) || iflag(tty, ICRNL))
			set_bit('\r', ldata->char_map);
		if (iflag(tty, INLCR))
			set_bit('\n', ldata->char_map);

		if (lflag(tty, ICANON)) {
			set_bit(cc(tty, VERASE), ldata->char_map);
			set_bit(cc(tty, VKILL), ldata->char_map);
			set_bit(cc(tty, VEOF), ldata->char_map);
			set_bit('\n', ldata->char_map);
			set_bit(cc(tty, VEOL), ldata->char_map);
			if (lflag(tty, IEXTEN)) {
				set_bit(cc(tty, VWERASE), ldata->char_map);
				set_bit(cc(tty, VLNEXT), ldata->char_map);
				set_bit(cc(tty, VEOL2), ldata->char_map);
				if (lflag(tty, ECHO))
					set_bit(cc(tty, VREPRINT), ldata->char_map);
			}
		}
		if (iflag(tty, IXON)) {
			set_bit(cc(tty, VSTART), ldata->char_map);
			set_bit(cc(tty, VSTOP), ldata->char_map);
		}
		if (lflag(tty, ISIG)) {
			set_bit(cc(tty, VINTR), ldata->char_map);
			set_bit(cc(tty, VQUIT), ldata->char_map);
			set_bit(cc(tty, VSUSP), ldata->char_map);
		}
		// A disabled slot holds 0, which must never match.
		clear_bit(__DISABLED_CHAR, ldata->char_map);
		ldata->raw = 0;
		ldata->real_raw = 0;
	} else {
		ldata->raw = 1;
		if ((iflag(tty, IGNBRK) || (!iflag(tty, BRKINT) && !iflag(tty, PARMRK))) &&
		    (iflag(tty, IGNPAR) || !iflag(tty, INPCK)) && (tty->driver->flags & TTY_DRIVER_REAL_RAW))
			ldata->real_raw = 1;
		else
			ldata->real_raw = 0;
	}

	// A tty stopped by a stop character must not stay stopped once IXON is off.
	if (!iflag(tty, IXON) && old && (old->c_iflag & IXON) && !tty->flow.tco_stopped) {
		start_tty(tty);
		process_echoes(tty);
	}

	wake_up_interruptible(&tty->write_wait);
	wake_up_interruptible(&tty->read_wait);
}

void n_tty_flush_buffer(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	reset_buffer_flags(ldata_of(tty));
	n_tty_kick_worker(tty);
	if (tty->link)
		n_tty_packet_mode_flush(tty);
	up_write(&tty->termios_rwsem);
}

void n_tty_close(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (tty->link)
		n_tty_packet_mode_flush(tty);

	down_write(&tty->termios_rwsem);
	vfree(ldata);
	tty->disc_data = nullptr;
	up_write(&tty->termios_rwsem);
}

int n_tty_open(struct tty_struct *tty)
{
	struct n_tty_data *ldata;

	// About 8.8 KB: virtually contiguous is enough.
	ldata = static_cast<struct n_tty_data *>(vzalloc(sizeof(*ldata)));
	if (!ldata)
		return -ENOMEM;

	ldata->overrun_time = jiffies;
	mutex_init(&ldata->atomic_read_lock);
	mutex_init(&ldata->output_lock);

	tty->disc_data = ldata;
	tty->closing = 0;
	clear_bit(TTY_LDISC_HALTED, &tty->flags);
	n_tty_set_termios(tty, nullptr);
	tty_unthrottle(tty);
	return 0;
}

// ---- Reading ----

// Copies ring bytes to the reader; secret input does not linger in the ring.
void copy_out(const struct tty_struct *tty, struct n_tty_data *ldata, size_t slot, size_t n, unsigned char *to)
{
	unsigned char *from = read_buf_addr(ldata, slot);

	memcpy(to, from, n);
	tty_audit_add_data(tty, from, n);
	if (lflag(tty, ICANON) && !lflag(tty, ECHO))
		memset(from, 0, n);
}

// Copies available non-canonical data; true when more remains.
bool copy_from_read_buf(const struct tty_struct *tty, unsigned char **kbp, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));
	size_t n;
	bool is_eof;
	size_t head = smp_load_acquire(&ldata->commit_head);
	size_t tail = MASK(ldata->read_tail);

	n = min(head - ldata->read_tail, N_TTY_BUF_SIZE - tail);
	n = min(*nr, n);
	if (n) {
		is_eof = n == 1 && read_buf(ldata, tail) == cc(tty, VEOF);
		copy_out(tty, ldata, tail, n, *kbp);
		smp_store_release(&ldata->read_tail, ldata->read_tail + n);
		// A lone end-of-file byte in extended line mode: a zero-length read.
		if (lflag(tty, EXTPROC) && ldata->icanon && is_eof && head == ldata->read_tail)
			return false;
		*kbp += n;
		*nr -= n;

		return head != ldata->read_tail;
	}
	return false;
}

// Copies (part of) one line; true when more of it remains.
bool canon_copy_from_read_buf(const struct tty_struct *tty, unsigned char **kbp, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));
	size_t n, size, more, c, eol, tail, canon_head;
	bool found;

	if (!*nr)
		return false;

	canon_head = smp_load_acquire(&ldata->canon_head);
	n = min(*nr, canon_head - ldata->read_tail);

	// Find the first terminator in the n slots from the tail, wrapping once.
	tail = MASK(ldata->read_tail);
	size = min(tail + n, N_TTY_BUF_SIZE);
	eol = find_next_bit(ldata->read_flags, size, tail);
	more = n - (size - tail);
	if (eol == size && more) {
		eol = find_first_bit(ldata->read_flags, more);
		found = eol != more;
	} else {
		found = eol != size;
	}

	n = (eol - tail) & N_TTY_BUF_MASK;
	c = n + found;
	// The terminator goes to the reader too, unless it is an end-of-file mark.
	if (found && read_buf(ldata, eol) != __DISABLED_CHAR)
		n = c;

	size_t first = min(n, N_TTY_BUF_SIZE - tail);
	copy_out(tty, ldata, tail, first, *kbp);
	if (n > first)
		copy_out(tty, ldata, 0, n - first, *kbp + first);
	*kbp += n;
	*nr -= n;

	if (found)
		clear_bit(eol, ldata->read_flags);
	smp_store_release(&ldata->read_tail, ldata->read_tail + c);

	if (found) {
		if (!ldata->push)
			ldata->line_start = ldata->read_tail;
		else
			ldata->push = 0;
		tty_audit_push();
		return false;
	}
	// A long line continues in the next call.
	return ldata->read_tail != canon_head;
}

// A pending end-of-file mark at the tail is consumed by a read that ended
// exactly before it, so it never yields a spurious empty read later.
void canon_skip_eof(struct n_tty_data *ldata)
{
	size_t tail, canon_head;

	canon_head = smp_load_acquire(&ldata->canon_head);
	tail = ldata->read_tail;
	if (tail == canon_head)
		return;
	if (!test_bit(MASK(tail), ldata->read_flags) || read_buf(ldata, tail) != __DISABLED_CHAR)
		return;
	clear_bit(MASK(tail), ldata->read_flags);
	smp_store_release(&ldata->read_tail, tail + 1);
}

bool input_available_p(const struct tty_struct *tty, size_t amt)
{
	const struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));
	size_t amt_ = amt ? amt : 1;

	if (ldata->icanon && !lflag(tty, EXTPROC))
		return ldata->canon_head != ldata->read_tail;
	return ldata->commit_head - ldata->read_tail >= amt_;
}

bool redirected_console(const struct file *file)
{
	return file->f_op->write_iter == redirected_tty_write;
}

ssize_t n_tty_read(struct tty_struct *tty, struct file *file, unsigned char *kbuf, size_t nr, void **cookie,
		   unsigned long offset) __no_thread_safety_analysis
{
	struct n_tty_data *ldata = ldata_of(tty);
	unsigned char *kb = kbuf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	int minimum, time;
	ssize_t retval = 0;
	long timeout;
	bool packet;
	size_t old_tail;

	// A continuation: both locks are still held from the previous call.
	if (*cookie) {
		if (ldata->icanon && !lflag(tty, EXTPROC)) {
			if (!nr)
				canon_skip_eof(ldata);
			else if (canon_copy_from_read_buf(tty, &kb, &nr))
				return kb - kbuf;
		} else {
			if (copy_from_read_buf(tty, &kb, &nr))
				return kb - kbuf;
		}

		n_tty_kick_worker(tty);
		n_tty_check_unthrottle(tty);
		up_read(&tty->termios_rwsem);
		mutex_unlock(&ldata->atomic_read_lock);
		*cookie = nullptr;
		return kb - kbuf;
	}

	if (!redirected_console(file)) {
		int r = __tty_check_change(tty, SIGTTIN);

		if (r < 0)
			return r;
	}

	if (file->f_flags & O_NONBLOCK) {
		if (!mutex_trylock(&ldata->atomic_read_lock))
			return -EAGAIN;
	} else {
		if (mutex_lock_interruptible(&ldata->atomic_read_lock))
			return -ERESTARTSYS;
	}

	down_read(&tty->termios_rwsem);

	minimum = time = 0;
	timeout = MAX_SCHEDULE_TIMEOUT;
	if (!ldata->icanon) {
		minimum = cc(tty, VMIN);
		if (minimum) {
			time = cc(tty, VTIME) * TENTH;
		} else {
			timeout = cc(tty, VTIME) * TENTH;
			minimum = 1;
		}
	}

	packet = tty->ctrl.packet;
	old_tail = ldata->read_tail;

	add_wait_queue(&tty->read_wait, &wait);
	while (nr) {
		if (packet && tty->link->ctrl.pktstatus) {
			unsigned char cs;

			if (kb != kbuf)
				break;
			{
				Guard<spinlock_t, IrqSave> guard(&tty->link->ctrl.lock);
				cs = tty->link->ctrl.pktstatus;
				tty->link->ctrl.pktstatus = 0;
			}
			*kb++ = cs;
			nr--;
			break;
		}

		if (!input_available_p(tty, 0)) {
			up_read(&tty->termios_rwsem);
			tty_buffer_flush_work(tty->port);
			down_read(&tty->termios_rwsem);
			if (!input_available_p(tty, 0)) {
				if (test_bit(TTY_OTHER_CLOSED, &tty->flags)) {
					retval = -EIO;
					break;
				}
				if (tty_hung_up_p(file))
					break;
				// A hangup in progress: the reader must not sleep
				// past it.
				if (test_bit(TTY_HUPPING, &tty->flags))
					break;
				if (!timeout)
					break;
				if ((file->f_flags & O_NONBLOCK) || test_bit(TTY_LDISC_CHANGING, &tty->flags)) {
					retval = -EAGAIN;
					break;
				}
				if (signal_pending(current)) {
					retval = -ERESTARTSYS;
					break;
				}
				up_read(&tty->termios_rwsem);

				timeout = wait_woken(&wait, TASK_INTERRUPTIBLE, timeout);

				down_read(&tty->termios_rwsem);
				continue;
			}
		}

		if (ldata->icanon && !lflag(tty, EXTPROC)) {
			if (canon_copy_from_read_buf(tty, &kb, &nr))
				goto more_to_be_read;
		} else {
			// The status byte (data follows) leads each packet.
			if (packet && kb == kbuf) {
				*kb++ = 0;
				nr--;
			}
			// Leave the locks held for the next call while more waits.
			if (copy_from_read_buf(tty, &kb, &nr) && kb - kbuf >= minimum)
				goto more_to_be_read;
		}

		n_tty_check_unthrottle(tty);

		if (kb - kbuf >= minimum)
			break;
		if (time)
			timeout = time;
	}
	if (old_tail != ldata->read_tail) {
		smp_mb();
		n_tty_kick_worker(tty);
	}
	up_read(&tty->termios_rwsem);

	remove_wait_queue(&tty->read_wait, &wait);
	mutex_unlock(&ldata->atomic_read_lock);

	if (kb - kbuf)
		retval = kb - kbuf;

	return retval;

more_to_be_read:
	// The reader's buffer is full: keep the locks for the continuation.
	remove_wait_queue(&tty->read_wait, &wait);
	*cookie = cookie;
	return kb - kbuf;
}

// ---- Writing ----

ssize_t n_tty_write(struct tty_struct *tty, struct file *file, const unsigned char *buf, size_t nr)
{
	const unsigned char *b = buf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	ssize_t num, retval = 0;

	if (lflag(tty, TOSTOP) && !redirected_console(file)) {
		retval = tty_check_change(tty);
		if (retval)
			return retval;
	}

	down_read(&tty->termios_rwsem);

	process_echoes(tty);

	add_wait_queue(&tty->write_wait, &wait);
	while (1) {
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (tty_hung_up_p(file) || (tty->link && !tty->link->count)) {
			retval = -EIO;
			break;
		}
		if (oflag(tty, OPOST)) {
			while (nr > 0) {
				num = process_output_block(tty, b, nr);
				if (num < 0) {
					if (num == -EAGAIN)
						break;
					retval = num;
					goto break_out;
				}
				b += num;
				nr -= num;
				if (nr == 0)
					break;
				if (process_output(*b, tty) < 0)
					break;
				b++;
				nr--;
			}
			if (tty->ops->flush_chars)
				tty->ops->flush_chars(tty);
		} else {
			struct n_tty_data *ldata = ldata_of(tty);

			while (nr > 0) {
				mutex_lock(&ldata->output_lock);
				int c = tty->ops->write(tty, b, (int)nr);
				mutex_unlock(&ldata->output_lock);
				if (c < 0) {
					retval = c;
					goto break_out;
				}
				if (!c)
					break;
				b += c;
				nr -= c;
			}
		}
		if (!nr)
			break;
		if ((file->f_flags & O_NONBLOCK) || test_bit(TTY_LDISC_CHANGING, &tty->flags)) {
			retval = -EAGAIN;
			break;
		}
		up_read(&tty->termios_rwsem);

		wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);

		down_read(&tty->termios_rwsem);
	}
break_out:
	remove_wait_queue(&tty->write_wait, &wait);
	if (nr && tty->fasync)
		set_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	up_read(&tty->termios_rwsem);
	return (b - buf) ? b - buf : retval;
}

__poll_t n_tty_poll(struct tty_struct *tty, struct file *file, poll_table *wait)
{
	__poll_t mask = 0;

	poll_wait(file, &tty->read_wait, wait);
	poll_wait(file, &tty->write_wait, wait);
	size_t amt = 1;
	if (!cc(tty, VTIME) && cc(tty, VMIN))
		amt = cc(tty, VMIN);
	if (input_available_p(tty, amt))
		mask |= EPOLLIN | EPOLLRDNORM;
	else {
		tty_buffer_flush_work(tty->port);
		if (input_available_p(tty, amt))
			mask |= EPOLLIN | EPOLLRDNORM;
	}
	if (tty->ctrl.packet && tty->link->ctrl.pktstatus)
		mask |= EPOLLPRI | EPOLLIN | EPOLLRDNORM;
	if (test_bit(TTY_OTHER_CLOSED, &tty->flags))
		mask |= EPOLLHUP;
	if (tty_hung_up_p(file))
		mask |= EPOLLHUP;
	if (tty->ops->write && !tty_is_writelocked(tty) && tty_chars_in_buffer(tty) < ECHO_BLOCK &&
	    tty_write_room(tty) > 0)
		mask |= EPOLLOUT | EPOLLWRNORM;
	return mask;
}

// Readable bytes for FIONREAD: end-of-file marks are not data.
unsigned long inq_canon(struct n_tty_data *ldata)
{
	size_t nr, head, tail;

	if (ldata->canon_head == ldata->read_tail)
		return 0;
	head = ldata->canon_head;
	tail = ldata->read_tail;
	nr = head - tail;
	while (MASK(head) != MASK(tail)) {
		if (test_bit(MASK(tail), ldata->read_flags) && read_buf(ldata, tail) == __DISABLED_CHAR)
			nr--;
		tail++;
	}
	return nr;
}

int n_tty_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct n_tty_data *ldata = ldata_of(tty);
	unsigned int retval;

	switch (cmd) {
	case TIOCOUTQ:
		return tty_put_user((int)tty_chars_in_buffer(tty), (void __user *)arg);
	case TIOCINQ:
		down_write(&tty->termios_rwsem);
		if (lflag(tty, ICANON) && !lflag(tty, EXTPROC))
			retval = (unsigned int)inq_canon(ldata);
		else
			retval = (unsigned int)read_cnt(ldata);
		up_write(&tty->termios_rwsem);
		return tty_put_user(retval, (void __user *)arg);
	default:
		return n_tty_ioctl_helper(tty, cmd, arg);
	}
}

void n_tty_write_wakeup(struct tty_struct *tty)
{
	clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	kill_fasync(&tty->fasync, SIGPOLL, POLL_OUT);
}

constinit struct tty_ldisc_ops n_tty_ops = {
	.name = "n_tty",
	.num = N_TTY,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.receive_buf2 = n_tty_receive_buf2,
	.lookahead_buf = n_tty_lookahead_flow_ctrl,
};
} // namespace

// Lets another discipline reuse this one and override some slots.
extern "C" void n_tty_inherit_ops(struct tty_ldisc_ops *ops)
{
	*ops = n_tty_ops;
	ops->owner = nullptr;
}

extern "C" void n_tty_init(void)
{
	BUG_ON(tty_register_ldisc(&n_tty_ops));
}
