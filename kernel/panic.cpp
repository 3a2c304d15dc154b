// Fatal errors.
#include <telvo/printk.h>
#include <telvo/compiler.h>

// Canary checked by code built with stack protection (the prebuilt
// dependency libraries are).
extern "C" {
unsigned long __stack_chk_guard = 0x0a0dff00;
}

// TODO: the real panic (other CPUs stopped, notifiers, reboot timeout).
extern "C" __noreturn void panic(const char *fmt, ...)
{
	va_list ap;
	printk(KERN_EMERG "Kernel panic - not syncing: ");
	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
	printk("\n---[ end Kernel panic - not syncing ]---\n");
	for (;;)
		__asm__ volatile("" ::: "memory");
}

extern "C" __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %p", __builtin_return_address(0));
}
