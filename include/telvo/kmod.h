#pragma once
// Loading modules on demand.
#include <telvo/compiler.h>

extern "C" {
// Asks for the module with the alias built from fmt; with wait, until it
// is loaded: 0, or a negative error.
int __request_module(bool wait, const char *fmt, ...) __printf(2, 3);
}

#define request_module(mod, ...) __request_module(true, mod, ##__VA_ARGS__)
