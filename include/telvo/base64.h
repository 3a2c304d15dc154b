#pragma once
// Base64 (RFC 4648, standard alphabet, '=' padding).
#include <telvo/types.h>

extern "C" {
int base64_encode(const u8 *src, int srclen, char *dst);
int base64_decode(const char *src, int srclen, u8 *dst);
}
