#pragma once
// Power-management events and the chain that announces them.
#include <telvo/notifier.h>

#define PM_HIBERNATION_PREPARE 0x0001
#define PM_POST_HIBERNATION 0x0002
#define PM_SUSPEND_PREPARE 0x0003
#define PM_POST_SUSPEND 0x0004
#define PM_RESTORE_PREPARE 0x0005
#define PM_POST_RESTORE 0x0006

extern "C" {
[[nodiscard]] int register_pm_notifier(struct notifier_block *nb);
int unregister_pm_notifier(struct notifier_block *nb);

// A wake-up event arrived since suspend began: suspend must stop.
bool pm_wakeup_pending(void);
void pm_system_wakeup(void);
void pm_system_cancel_wakeup(void);
}
