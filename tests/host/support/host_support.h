#pragma once
// Services the kernel code expects, provided on the host for the tests.
#include <string>

// Everything printed through printk since the last call, level marks kept.
std::string host_log_take();
