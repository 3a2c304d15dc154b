#pragma once
// Boundaries of special sections of the image.

extern "C" {
// The image's layout, from the linker script: text, read-only data, data,
// start-up sections, bss and the image's end.
extern char _text[], _stext[], _etext[];
extern char __start_rodata[];
extern char _sdata[], _edata[];
extern char __init_begin[], __init_end[], _sinittext[], _einittext[];
extern char __bss_start[], __bss_stop[], _end[];
// The image's notes (the build id among them).
extern const char __start_notes[], __stop_notes[];

// Interrupt and soft-interrupt entry code: stack traces taken inside an
// interrupt end at the entry function found there.
extern char __irqentry_text_start[], __irqentry_text_end[];
extern char __softirqentry_text_start[], __softirqentry_text_end[];

// The out-of-line raw spinlock functions.
extern char __lock_text_start[], __lock_text_end[];

// Inside the image's read-only data (never on the host).
bool is_kernel_rodata(const void *addr);
}

// Places a function in the interrupt-entry or soft-interrupt-entry text.
#define __irq_entry __attribute__((section(".irqentry.text")))
#define __softirq_entry __attribute__((section(".softirqentry.text")))
