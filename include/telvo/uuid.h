#pragma once
// UUIDs and GUIDs: 16 bytes; a GUID's text shows its first three groups as
// little-endian numbers.
#include <telvo/types.h>

#define UUID_SIZE 16
#define UUID_STRING_LEN 36

typedef struct {
	u8 b[UUID_SIZE];
} uuid_t;

typedef struct {
	u8 b[UUID_SIZE];
} guid_t;

extern "C" {
extern const uuid_t uuid_null;
extern const guid_t guid_null;
// Position in the text of each byte, in the order the bytes are stored.
extern const u8 uuid_index[UUID_SIZE];
extern const u8 guid_index[UUID_SIZE];

bool uuid_is_valid(const char *uuid);
[[nodiscard]] int uuid_parse(const char *uuid, uuid_t *u);
[[nodiscard]] int guid_parse(const char *uuid, guid_t *u);
void generate_random_uuid(unsigned char uuid[16]);
void generate_random_guid(unsigned char guid[16]);
void uuid_gen(uuid_t *u);
void guid_gen(guid_t *u);
}
