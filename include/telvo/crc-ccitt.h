#pragma once
// 16-bit CCITT CRC (x^16 + x^12 + x^5 + 1) in both bit orders.
#include <telvo/types.h>

extern "C" {
extern const u16 crc_ccitt_table[256];
extern const u16 crc_ccitt_false_table[256];

// LSB first (polynomial 0x8408).
u16 crc_ccitt(u16 crc, const u8 *buffer, size_t len);
// MSB first (polynomial 0x1021).
u16 crc_ccitt_false(u16 crc, const u8 *buffer, size_t len);
}

static inline u16 crc_ccitt_byte(u16 crc, u8 c)
{
	return (crc >> 8) ^ crc_ccitt_table[(crc ^ c) & 0xff];
}

static inline u16 crc_ccitt_false_byte(u16 crc, u8 c)
{
	return (u16)((crc << 8) ^ crc_ccitt_false_table[(crc >> 8) ^ c]);
}
