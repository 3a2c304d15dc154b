// Tty ports: the defaults of a fresh port and the drain wait at close.
#include "kernel_test.h"
#include <telvo/tty.h>

namespace {

TEST(TtyPort, DrainDelayScalesWithBaudWithinItsBounds)
{
	struct Case {
		unsigned baud;
		int drain_delay;
		long wait;
	} const cases[] = {
		{ 9600, 10, 25 },	// 2500 * 10 / 9600 = 2, raised to the minimum
		{ 300, 10, 500 },	// slow lines wait two seconds
		{ 1200, 10, 500 },
		{ 0, 10, 500 },
		{ 2400, 100, 104 },	// 2500 * 100 / 2400
	};
	for (const auto &c : cases)
		EXPECT_EQ(tty_port_drain_delay(c.baud, c.drain_delay), c.wait) << c.baud << " " << c.drain_delay;
}

TEST(TtyPort, InitGivesTheDefaults)
{
	struct tty_port port;

	tty_port_init(&port);
	EXPECT_EQ(port.close_delay, 125u);
	EXPECT_EQ(port.closing_wait, 7500u);
	EXPECT_EQ(port.client_ops, &tty_port_default_client_ops);
	EXPECT_EQ(port.count, 0);
	EXPECT_FALSE(tty_port_initialized(&port));
	EXPECT_EQ(tty_port_carrier_raised(&port), 1);
	tty_port_destroy(&port);
}

} // namespace
