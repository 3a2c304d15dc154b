#pragma once
// Best rational approximation under bounds on numerator and denominator.
extern "C" void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
					    unsigned long max_numerator, unsigned long max_denominator,
					    unsigned long *best_numerator, unsigned long *best_denominator);
