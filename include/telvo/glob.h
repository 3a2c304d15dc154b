#pragma once
// Shell-style pattern matching.
extern "C" bool glob_match(const char *pat, const char *str);
