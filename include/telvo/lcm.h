#pragma once
// Least common multiple.
extern "C" {
unsigned long lcm(unsigned long a, unsigned long b) __attribute__((const));
unsigned long lcm_not_zero(unsigned long a, unsigned long b) __attribute__((const));
}
