#pragma once
// Hooks of the security modules.

extern "C" int security_syslog(int type);
