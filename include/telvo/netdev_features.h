#pragma once
// Offload features of a network device: one bit each.
#include <telvo/types.h>

typedef u64 netdev_features_t;
