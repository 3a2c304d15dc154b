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

// Each string of want appears in log, in the order given.
template <size_t N> void expect_in_order(const std::string &log, const char *const (&want)[N])
{
	size_t at = 0;
	for (const char *w : want) {
		size_t found = log.find(w, at);
		EXPECT_NE(found, std::string::npos) << "missing in order: " << w << "\n" << log;
		if (found != std::string::npos)
			at = found;
	}
}
