#pragma once
/*
 * The division helpers of the ARM run-time ABI, which the compiler calls
 * for / and % (arch/arm/lib/lib1funcs.S). Kernel code divides with the
 * operators; these names serve the tests of the helpers themselves.
 */

extern "C" {
unsigned int __aeabi_uidiv(unsigned int n, unsigned int d);
unsigned int __udivsi3(unsigned int n, unsigned int d);
unsigned int __umodsi3(unsigned int n, unsigned int d);
int __aeabi_idiv(int n, int d);
int __divsi3(int n, int d);
int __modsi3(int n, int d);
// The divmod forms return the quotient in r0 and the remainder in r1: the
// low and high halves of a 64-bit result.
unsigned long long __aeabi_uidivmod(unsigned int n, unsigned int d);
unsigned long long __aeabi_idivmod(int n, int d);
}
