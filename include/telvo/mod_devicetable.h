#pragma once
// Entries of the match tables through which drivers name the devices they serve.
#include <telvo/types.h>

// Device-tree match entry; a table ends with an entry whose name, type and
// compatible all begin with a NUL byte.
struct of_device_id {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};

#define PLATFORM_NAME_SIZE 20

// Platform id-table entry; a table ends at an entry whose name begins with NUL.
struct platform_device_id {
	char name[PLATFORM_NAME_SIZE];
	unsigned long driver_data;
};

// AMBA id-table entry; a table ends at the first entry whose mask is 0.
struct amba_id {
	unsigned int id;
	unsigned int mask;
	void *data;
};

// CoreSight match data an amba_id entry may point at.
struct amba_cs_uci_id {
	unsigned int devarch;
	unsigned int devarch_mask;
	unsigned int devtype;
	void *data;
};
