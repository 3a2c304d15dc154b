#pragma once
// Host stand-in: test tasks never run in user mode, so they have no user
// stack pointer.
#define current_user_stack_pointer() 0UL
// No saved user registers on the host.
#define task_pt_regs(p) ((struct pt_regs *)nullptr)
