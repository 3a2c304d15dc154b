#pragma once
// Identity events the process connector was given: [0] uid, [1] gid.
extern int cred_host_events[2];
// Makes the credential and user caches, once per program.
void cred_host_init();
