#pragma once
// What the host stand-ins of of_host.cpp record for the tests.
#include <telvo/types.h>

struct earlycon_id;

#define HOST_IOREMAP_BASE 0x7e0000000000UL

struct host_earlycon_call {
	const struct earlycon_id *match;
	unsigned long node;
	u64 addr;
	char options[64];
};

extern "C" {
extern struct host_earlycon_call host_earlycon_last;
extern int host_earlycon_calls;
// What the stand-in of_setup_earlycon returns.
extern int host_earlycon_result;
}
