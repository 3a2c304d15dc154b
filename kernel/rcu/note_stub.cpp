// The scheduler's context-switch note to RCU.
#include <telvo/rcupdate.h>

// TODO: record the quiescent state and queue a preempted reader on its
// blocked list once preemptible readers are tracked.
extern "C" void rcu_note_context_switch(bool preempt)
{
	(void)preempt;
}
