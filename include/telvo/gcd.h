#pragma once
// Greatest common divisor.
extern "C" unsigned long gcd(unsigned long a, unsigned long b) __attribute__((const));
