#pragma once
// Include first in every host test: GoogleTest and the standard headers,
// then the renaming of kernel names that collide with the C library.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "host_names.h"
#include "host_support.h"
