#pragma once
/*
 * "ttyNM": a two-line null-modem tty driver of the test image. A write on
 * one line lands in the other line's flip buffer and is pushed; the write
 * room is the peer's free flip space. Line 1 starts with input, output and
 * local flags 0, so it reads what line 0 echoes untouched. The lines record
 * the driver calls they see and inject the failures a test asks for.
 * Nodes: /ktest/ttyNM0 and /ktest/ttyNM1 in the test initramfs.
 */
#include <telvo/tty.h>
#include <telvo/atomic.h>

#define TTYNM_MAJOR 120
#define TTYNM_LINES 2

struct ttynm_line {
	struct tty_port port;
	atomic_t opens, closes, hangups, shutdowns, cleanups, set_ldiscs;
	unsigned int last_open_flags; // file flags the driver's open saw
	int open_error;		      // returned by every open while set
	bool restartsys_once;	      // the next open fails with -ERESTARTSYS
	bool carrier;		      // what carrier_raised reports
};

extern struct ttynm_line ttynm_lines[TTYNM_LINES];
extern struct tty_driver *ttynm_driver;

// Clears counters and injections of both lines.
void ttynm_reset(void);
// Opens /ktest/ttyNM<line>; an ERR_PTR on failure.
struct file *ttynm_open(int line, unsigned int flags);
// The tty of an open file.
struct tty_struct *ttynm_tty(struct file *f);
