// Packed binary-coded decimal.
#include <telvo/bcd.h>

extern "C" unsigned int _bcd2bin(unsigned char val)
{
	return (val & 0x0f) + (val >> 4) * 10;
}

extern "C" unsigned char _bin2bcd(unsigned int val)
{
	return ((val / 10) << 4) + val % 10;
}
