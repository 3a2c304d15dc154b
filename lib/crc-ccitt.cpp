// 16-bit CCITT CRC over constant tables, LSB-first and MSB-first.
#include <telvo/crc-ccitt.h>

namespace {

struct ccitt_table {
	u16 t[256];
};

constexpr ccitt_table make_lsb_table()
{
	ccitt_table r{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i;
		for (int j = 0; j < 8; j++)
			crc = (crc >> 1) ^ ((crc & 1) ? 0x8408 : 0);
		r.t[i] = (u16)crc;
	}
	return r;
}

constexpr ccitt_table make_msb_table()
{
	ccitt_table r{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i << 8;
		for (int j = 0; j < 8; j++)
			crc = ((crc << 1) ^ ((crc & 0x8000) ? 0x1021 : 0)) & 0xffff;
		r.t[i] = (u16)crc;
	}
	return r;
}

constexpr ccitt_table lsb = make_lsb_table();
constexpr ccitt_table msb = make_msb_table();

} // namespace

#define CCITT_R4(tab, i) tab.t[i], tab.t[i + 1], tab.t[i + 2], tab.t[i + 3]
#define CCITT_R16(t, i) CCITT_R4(t, i), CCITT_R4(t, i + 4), CCITT_R4(t, i + 8), CCITT_R4(t, i + 12)
#define CCITT_R64(t, i) CCITT_R16(t, i), CCITT_R16(t, i + 16), CCITT_R16(t, i + 32), CCITT_R16(t, i + 48)
#define CCITT_TABLE(t) { CCITT_R64(t, 0), CCITT_R64(t, 64), CCITT_R64(t, 128), CCITT_R64(t, 192) }

extern "C" {

const u16 crc_ccitt_table[256] = CCITT_TABLE(lsb);
const u16 crc_ccitt_false_table[256] = CCITT_TABLE(msb);

u16 crc_ccitt(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc_ccitt_byte(crc, *buffer++);
	return crc;
}

u16 crc_ccitt_false(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc_ccitt_false_byte(crc, *buffer++);
	return crc;
}

}
