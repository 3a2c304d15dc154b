#pragma once
// The default discipline's per-tty state, shared with its tests.
#include <telvo/types.h>
#include <telvo/bitmap.h>
#include <telvo/mutex.h>

struct tty_struct;

// Positions are free-running counters; a slot is the counter modulo 4096.
struct n_tty_data {
	// Written by the receive side.
	size_t read_head;
	size_t commit_head;
	size_t canon_head;
	size_t echo_head;
	size_t echo_commit;
	size_t echo_mark;
	DECLARE_BITMAP(char_map, 256);

	unsigned long overrun_time;
	int num_overrun;

	bool no_room;

	unsigned char lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1;
	unsigned char push : 1;

	unsigned char read_buf[4096];
	DECLARE_BITMAP(read_flags, 4096);
	unsigned char echo_buf[4096];

	// Written by readers.
	size_t read_tail;
	size_t line_start;

	size_t lookahead_count;

	// Guarded by output_lock.
	unsigned int column;
	unsigned int canon_column;
	size_t echo_tail;

	struct mutex atomic_read_lock;
	struct mutex output_lock;
};

// One character through output processing with the given driver room:
// the room used, or -1 when it does not fit.
int n_tty_do_output_char(unsigned char c, struct tty_struct *tty, int space);
