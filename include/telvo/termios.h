#pragma once
// Terminal settings: the kernel's record and its three user forms.
#include <telvo/types.h>

typedef unsigned char cc_t;
typedef unsigned int speed_t;
typedef unsigned int tcflag_t;

#define NCCS 19
#define NCC 8

struct ktermios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};

// User forms; layouts are the 32-bit ARM interface.
struct termios2 {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};

struct termios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
};

struct termio {
	unsigned short c_iflag;
	unsigned short c_oflag;
	unsigned short c_cflag;
	unsigned short c_lflag;
	unsigned char c_line;
	unsigned char c_cc[NCC];
};

static_assert(sizeof(struct ktermios) == 44);
static_assert(sizeof(struct termios2) == 44);
static_assert(sizeof(struct termios) == 36);
static_assert(sizeof(struct termio) == 18);

struct winsize {
	unsigned short ws_row;
	unsigned short ws_col;
	unsigned short ws_xpixel;
	unsigned short ws_ypixel;
};
static_assert(sizeof(struct winsize) == 8);

// Special-character slots.
#define VINTR 0
#define VQUIT 1
#define VERASE 2
#define VKILL 3
#define VEOF 4
#define VTIME 5
#define VMIN 6
#define VSTART 8
#define VSTOP 9
#define VSUSP 10
#define VEOL 11
#define VREPRINT 12
#define VDISCARD 13
#define VWERASE 14
#define VLNEXT 15
#define VEOL2 16

// c_iflag
#define ICRNL 0x100
#define IXON 0x400

// c_oflag
#define OPOST 0x1
#define ONLCR 0x4

// c_cflag
#define CBAUD 0x100F
#define CBAUDEX 0x1000
#define BOTHER 0x1000
#define B38400 0xF
#define CSIZE 0x30
#define CS5 0x0
#define CS6 0x10
#define CS7 0x20
#define CS8 0x30
#define CSTOPB 0x40
#define CREAD 0x80
#define PARENB 0x100
#define HUPCL 0x400
#define CLOCAL 0x800
#define CIBAUD (CBAUD << 16)
#define IBSHIFT 16
#define ADDRB 0x20000000

// c_lflag
#define ISIG 0x1
#define ICANON 0x2
#define ECHO 0x8
#define ECHOE 0x10
#define ECHOK 0x20
#define ECHOCTL 0x200
#define ECHOKE 0x800
#define IEXTEN 0x8000
#define EXTPROC 0x10000
