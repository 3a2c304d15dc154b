// Fatal errors.
#include <telvo/printk.h>
#include <telvo/compiler.h>
#include <telvo/bug.h>
#include <telvo/console.h>
#include <telvo/atomic.h>
#include <telvo/smp.h>

// Canary checked by code built with stack protection (the prebuilt
// dependency libraries are).
extern "C" {
unsigned long __stack_chk_guard = 0x0a0dff00;
}

extern "C" {
// The CPU that panics, -1 while none does.
atomic_t panic_cpu = ATOMIC_INIT(-1);
int oops_in_progress;
}

// TODO: the real panic (other CPUs stopped, notifiers, reboot timeout).
extern "C" __noreturn void panic(const char *fmt, ...)
{
	va_list ap;
	atomic_cmpxchg(&panic_cpu, -1, (int)raw_smp_processor_id());
	printk(KERN_EMERG "Kernel panic - not syncing: ");
	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
	printk("\n---[ end Kernel panic - not syncing ]---\n");
	// Nobody else will print it.
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	for (;;)
		__asm__ volatile("" ::: "memory");
}

extern "C" __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %p", __builtin_return_address(0));
}

// TODO: taint mask, the "cut here" banner, registers and stack trace.
extern "C" void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...)
{
	printk(KERN_WARNING "WARNING: CPU: 0 PID: 0 at %s:%d\n", file, line);
	if (fmt) {
		va_list ap;
		va_start(ap, fmt);
		vprintk(fmt, ap);
		va_end(ap);
	}
}

extern "C" __noreturn void __bug(const char *file, int line)
{
	panic("kernel BUG at %s:%d!", file, line);
}
