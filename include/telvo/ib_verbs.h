#pragma once
/*
 * InfiniBand devices.
 * TODO: the InfiniBand device proper; only what debug messages read is
 * there yet.
 */
#include <telvo/device.h>

struct ib_device {
	struct device dev;
};
