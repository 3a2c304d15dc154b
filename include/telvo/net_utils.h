#pragma once
// Parsing network addresses.
#include <telvo/types.h>

#define ETH_ALEN 6

extern "C" bool mac_pton(const char *s, u8 *mac);
