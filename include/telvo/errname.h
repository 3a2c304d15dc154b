#pragma once
// Symbolic names of error numbers ("-ENOMEM" for -12, "ENOMEM" for 12).
extern "C" const char *errname(int err);
