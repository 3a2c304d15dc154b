#pragma once
/*
 * Network devices.
 * TODO: the network device proper; only the fields that device log
 * messages and debug messages read are there yet.
 */
#include <telvo/types.h>
#include <telvo/kernel.h>
#include <telvo/device.h>

#define IFNAMSIZ 16

// Registration states (reg_state).
enum {
	NETREG_UNINITIALIZED = 0,
	NETREG_REGISTERED,
	NETREG_UNREGISTERING,
	NETREG_UNREGISTERED,
	NETREG_RELEASED,
	NETREG_DUMMY,
};

struct net_device {
	// The interface name; a template with '%' until the device is named.
	char name[IFNAMSIZ];
	int ifindex;
	u8 reg_state;
	struct device dev;
};

#define to_net_dev(d) container_of(d, struct net_device, dev)
