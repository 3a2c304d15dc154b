// Parsing a MAC address written as XX:XX:XX:XX:XX:XX.
#include <telvo/net_utils.h>
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/hex.h>

// The output is written only when the whole address is valid; characters
// after the 17th are not looked at.
extern "C" bool mac_pton(const char *s, u8 *mac)
{
	const size_t maxlen = 3 * ETH_ALEN - 1;

	if (strnlen(s, maxlen) < maxlen)
		return false;
	for (int i = 0; i < ETH_ALEN; i++) {
		if (!isxdigit(s[i * 3]) || !isxdigit(s[i * 3 + 1]))
			return false;
		if (i != ETH_ALEN - 1 && s[i * 3 + 2] != ':')
			return false;
	}
	for (int i = 0; i < ETH_ALEN; i++)
		mac[i] = (hex_to_bin(s[i * 3]) << 4) | hex_to_bin(s[i * 3 + 1]);
	return true;
}
