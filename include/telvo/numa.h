#pragma once
// Memory nodes: this system has one, node 0.
#define MAX_NUMNODES 1
#define NUMA_NO_NODE (-1)

// A set of nodes. TODO: the node-mask operations, once anything needs more
// than the one node.
typedef struct nodemask {
	unsigned long bits[1];
} nodemask_t;
