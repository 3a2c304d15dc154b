#pragma once
// Common region sizes.
#define SZ_4K 0x00001000
#define SZ_8K 0x00002000
#define SZ_64K 0x00010000
#define SZ_128K 0x00020000
#define SZ_1M 0x00100000
