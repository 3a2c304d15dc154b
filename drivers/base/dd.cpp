// Binding drivers to devices.
#include "base.h"

/*
 * TODO: probing, binding and the deferred-probe list with its timeout work.
 * Until the device core exists nothing can be deferred, so there is no
 * pending timeout to extend.
 */
extern "C" void deferred_probe_extend_timeout(void)
{
}

// No probe runs apart from its caller yet: none is ever in progress.
extern "C" int driver_probe_done(void)
{
	return 0;
}

extern "C" void wait_for_device_probe(void)
{
}
