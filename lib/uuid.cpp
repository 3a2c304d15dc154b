// UUIDs and GUIDs: parsing their text and making random ones.
#include <telvo/uuid.h>
#include <telvo/ctype.h>
#include <telvo/hex.h>
#include <telvo/errno.h>
#include <telvo/random.h>

extern "C" {

constinit const uuid_t uuid_null = {};
constinit const guid_t guid_null = {};
constinit const u8 uuid_index[UUID_SIZE] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
constinit const u8 guid_index[UUID_SIZE] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };

// Version 4 (random) in the high nibble of the version byte, variant 10 in
// the top bits of byte 8.
void generate_random_uuid(unsigned char uuid[16])
{
	get_random_bytes(uuid, 16);
	uuid[6] = (uuid[6] & 0x0f) | 0x40;
	uuid[8] = (uuid[8] & 0x3f) | 0x80;
}

void generate_random_guid(unsigned char guid[16])
{
	get_random_bytes(guid, 16);
	guid[7] = (guid[7] & 0x0f) | 0x40;
	guid[8] = (guid[8] & 0x3f) | 0x80;
}

void uuid_gen(uuid_t *u)
{
	generate_random_uuid(u->b);
}

void guid_gen(guid_t *u)
{
	generate_random_guid(u->b);
}

// xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
bool uuid_is_valid(const char *uuid)
{
	for (int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!isxdigit(uuid[i])) {
			return false;
		}
	}
	return true;
}

} // extern "C"

namespace {
int parse_bytes(const char *text, u8 *b, const u8 *index)
{
	// Text offset of each of the 16 bytes' two digits, in text order.
	static const u8 si[UUID_SIZE] = { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34 };

	if (!uuid_is_valid(text))
		return -EINVAL;
	for (int i = 0; i < UUID_SIZE; i++) {
		int hi = hex_to_bin(text[si[i]]);
		int lo = hex_to_bin(text[si[i] + 1]);
		b[index[i]] = (hi << 4) | lo;
	}
	return 0;
}
} // namespace

extern "C" int uuid_parse(const char *uuid, uuid_t *u)
{
	return parse_bytes(uuid, u->b, uuid_index);
}

extern "C" int guid_parse(const char *uuid, guid_t *u)
{
	return parse_bytes(uuid, u->b, guid_index);
}
