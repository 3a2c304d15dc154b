#pragma once
// Boundaries of special sections of the image.

extern "C" {
// Interrupt and soft-interrupt entry code: stack traces taken inside an
// interrupt end at the entry function found there.
extern char __irqentry_text_start[], __irqentry_text_end[];
extern char __softirqentry_text_start[], __softirqentry_text_end[];
}

// Places a function in the interrupt-entry or soft-interrupt-entry text.
#define __irq_entry __attribute__((section(".irqentry.text")))
#define __softirq_entry __attribute__((section(".softirqentry.text")))
