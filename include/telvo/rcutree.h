#pragma once
// Tree RCU's steps in CPU hotplug and its two hooks on the CPU itself.
#include <telvo/types.h>

extern "C" {
int rcutree_prepare_cpu(unsigned int cpu);
int rcutree_online_cpu(unsigned int cpu);
int rcutree_offline_cpu(unsigned int cpu);
int rcutree_dying_cpu(unsigned int cpu);
int rcutree_dead_cpu(unsigned int cpu);
// On the incoming CPU before it enables interrupts; acts once per bring-up.
void rcu_cpu_starting(unsigned int cpu);
// On the outgoing CPU, the last thing its idle task does.
void rcu_report_dead(unsigned int cpu);
// On a surviving CPU while the dead one is taken down.
void rcutree_migrate_callbacks(int cpu);
bool rcu_cpu_beenfullyonline(int cpu);
}
