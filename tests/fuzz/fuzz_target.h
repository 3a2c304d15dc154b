#pragma once
// Include first in every fuzz target, after the standard headers it needs:
// the host renaming of kernel names and the host's kernel services, as the
// host tests have them. libFuzzer calls LLVMFuzzerTestOneInput; the host
// tests build the same file with that name changed to fuzz_<target> and
// replay the inputs kept in tests/fuzz/fixtures/<target>/ through it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "host_names.h"
#include "host_support.h"
#include <telvo/string.h>
