#pragma once
/*
 * "ttyFK": a fake UART of the test image on the serial core. Its uart_ops
 * run on a small register model: a transmit FIFO that start_tx fills from
 * the ring and that drains "drain" bytes per tx_empty poll (never while
 * stuck), modem inputs the test sets, and failures it injects. Every
 * operation is counted together with whether the port lock was held.
 * Three lines; only line 1 has a port. Nodes: /ktest/ttyFK0..2.
 */
#include <telvo/serial_core.h>

#define TTYFK_MAJOR 121
#define TTYFK_LINES 3
#define TTYFK_TYPE 99

enum ttyfk_op {
	FK_TX_EMPTY,
	FK_SET_MCTRL,
	FK_GET_MCTRL,
	FK_STOP_TX,
	FK_START_TX,
	FK_THROTTLE,
	FK_UNTHROTTLE,
	FK_STOP_RX,
	FK_ENABLE_MS,
	FK_BREAK_CTL,
	FK_STARTUP,
	FK_SHUTDOWN,
	FK_FLUSH_BUFFER,
	FK_SET_TERMIOS,
	FK_PM,
	FK_RELEASE_PORT,
	FK_REQUEST_PORT,
	FK_CONFIG_PORT,
	FK_VERIFY_PORT,
	FK_RS485_CONFIG,
	FK_NR_OPS,
};

struct ttyfk_model {
	unsigned int calls[FK_NR_OPS];
	unsigned int locked[FK_NR_OPS]; // calls made with the port lock held
	unsigned int msr;		// TIOCM_CTS/CAR/DSR/RNG inputs
	unsigned int mctrl_out;		// last set_mctrl value
	unsigned int fifo;		// bytes in the transmit FIFO
	unsigned int drain;		// bytes drained per tx_empty poll
	bool stuck;			// the FIFO never drains
	int startup_error;
	int request_error;
	unsigned int last_cflag;	// c_cflag of the last set_termios
	unsigned int last_config_flags;
	char sent[8192];		// bytes the transmitter took, in order
	unsigned int nsent;
};

extern struct uart_driver ttyfk_driver;
extern struct uart_port ttyfk_port;
extern struct ttyfk_model ttyfk;

// Clears the model and its injections (the port stays attached).
void ttyfk_reset(void);
// Fills a port record that runs on the model (not attached).
void ttyfk_init_port(struct uart_port *port, unsigned int line);
// Feeds a received character through uart_insert_char and pushes it.
void ttyfk_receive(unsigned int status, unsigned int ch, unsigned int flag);
// Changes a modem input the way an interrupt would report it.
void ttyfk_set_msr(unsigned int bit, bool on);
