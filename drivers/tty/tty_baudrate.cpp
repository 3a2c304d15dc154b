// Line speeds: the speed codes of the control flags and real bits per second.
#include <telvo/tty.h>

namespace {
// Speed of each code: codes 0..15, then 0x1001..0x100F.
constexpr speed_t baud_table[] = {
	0,	50,	 75,	  110,	   134,	    150,     200,     300,     600,	1200,	 1800,
	2400,	4800,	 9600,	  19200,   38400,   57600,   115200,  230400,  460800,	500000,	 576000,
	921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

constexpr tcflag_t baud_bits[] = {
	0x0,	0x1,	0x2,	0x3,	0x4,	0x5,	0x6,	0x7,	0x8,	0x9,	0xa,
	0xb,	0xc,	0xd,	0xe,	0xf,	0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006,
	0x1007, 0x1008, 0x1009, 0x100a, 0x100b, 0x100c, 0x100d, 0x100e, 0x100f,
};

constexpr unsigned int n_baud_table = sizeof(baud_table) / sizeof(baud_table[0]);
static_assert(n_baud_table == 31 && sizeof(baud_bits) / sizeof(baud_bits[0]) == n_baud_table);

speed_t code_to_speed(tcflag_t code, speed_t exact)
{
	if (code == BOTHER)
		return exact;
	if (code & CBAUDEX)
		code = (code & 0xf) + 15;
	return code < n_baud_table ? baud_table[code] : 0;
}
} // namespace

extern "C" speed_t tty_termios_baud_rate(const struct ktermios *termios)
{
	return code_to_speed(termios->c_cflag & CBAUD, termios->c_ospeed);
}

extern "C" speed_t tty_termios_input_baud_rate(const struct ktermios *termios)
{
	tcflag_t code = (termios->c_cflag >> IBSHIFT) & CBAUD;

	if (code == B0)
		return tty_termios_baud_rate(termios);
	return code_to_speed(code, termios->c_ispeed);
}

// Exact speeds asked for with the other-speed code get exact answers; a
// code asked for may be matched within 2 per cent.
extern "C" void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud)
{
	int ifound = -1, ofound = -1;
	speed_t iclose = ibaud / 50, oclose = obaud / 50;
	bool ibinput = false;

	if (obaud == 0)
		ibaud = 0;
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;

	if (((termios->c_cflag >> IBSHIFT) & CBAUD) != B0)
		ibinput = true;
	if ((termios->c_cflag & CBAUD) == BOTHER) {
		oclose = 0;
		if (!ibinput)
			iclose = 0;
	}
	if (((termios->c_cflag >> IBSHIFT) & CBAUD) == BOTHER)
		iclose = 0;

	termios->c_cflag &= ~CBAUD;
	termios->c_cflag &= ~(CBAUD << IBSHIFT);

	for (unsigned int i = 0; i < n_baud_table; i++) {
		// Unsigned distances: a speed below the tolerance wraps and never matches.
		if (obaud - oclose <= baud_table[i] && obaud + oclose >= baud_table[i]) {
			termios->c_cflag |= baud_bits[i];
			ofound = (int)i;
		}
		if (ibaud - iclose <= baud_table[i] && ibaud + iclose >= baud_table[i]) {
			// The input code stays 0 (same as output) unless asked for.
			if (ofound == (int)i && !ibinput) {
				ifound = (int)i;
			} else {
				ifound = (int)i;
				termios->c_cflag |= (baud_bits[i] << IBSHIFT);
			}
		}
	}
	if (ofound == -1)
		termios->c_cflag |= BOTHER;
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= (BOTHER << IBSHIFT);
}

extern "C" void tty_encode_baud_rate(struct tty_struct *tty, speed_t ibaud, speed_t obaud)
{
	tty_termios_encode_baud_rate(&tty->termios, ibaud, obaud);
}
