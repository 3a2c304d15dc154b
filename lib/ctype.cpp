// The ISO 8859-1 character-class table behind <telvo/ctype.h>.
#include <telvo/ctype.h>

namespace {
constexpr unsigned char classify(unsigned c)
{
	unsigned char m = 0;
	if ((c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7))
		m |= _U;
	if ((c >= 'a' && c <= 'z') || (c >= 0xdf && c != 0xf7))
		m |= _L;
	if (c >= '0' && c <= '9')
		m |= _D;
	if (c <= 0x1f || c == 0x7f)
		m |= _C;
	if ((c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
	    (c >= 0x7b && c <= 0x7e) || (c >= 0xa1 && c <= 0xbf) || c == 0xd7 || c == 0xf7)
		m |= _P;
	if ((c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0)
		m |= _S;
	if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
		m |= _X;
	if (c == 0x20 || c == 0xa0)
		m |= _SP;
	return m;
}
} // namespace

#define C1(n) classify(n)
#define C4(n) C1(n), C1(n + 1), C1(n + 2), C1(n + 3)
#define C16(n) C4(n), C4(n + 4), C4(n + 8), C4(n + 12)
#define C64(n) C16(n), C16(n + 16), C16(n + 32), C16(n + 48)

extern "C" constinit const unsigned char _ctype[256] = { C64(0), C64(64), C64(128), C64(192) };
