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
