#pragma once
// Clocks as their consumers see them (drivers/clk).
struct clk;

extern "C" {
// The clock's name; NULL for a NULL clock.
const char *__clk_get_name(const struct clk *clk);
}
