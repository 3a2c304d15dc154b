// Netlink core services used by the attribute library.
#include <telvo/netlink.h>

/*
 * TODO: the netlink extended-ack trace point. The tracing core is not built
 * yet, so nothing listens and the message is dropped here.
 */
extern "C" void do_trace_netlink_extack(const char *msg)
{
	(void)msg;
}
