/*
 * Signal frames as handlers see them, over plain and SA_SIGINFO actions,
 * ARM and Thumb handlers, the kernel's return page or SA_RESTORER, and the
 * normal or the alternate stack: the frame's place, flags, registers and
 * blocks, and the interrupted registers and flags intact afterwards. Frames
 * a handler spoils (a privileged mode, a misaligned sp, a wrong VFP magic)
 * end in SIGSEGV.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "telvo.h"

struct k_sigaction {
	void *handler;
	unsigned long flags;
	void (*restorer)(void);
	uint32_t mask[2];
};

#define PLAIN_FLAGS_MAGIC 0x5ac3c35au
#define IWMMXT_DUMMY_MAGIC 0xb0d9ed01u
#define VFP_MAGIC 0x56465001u
#define UC_MCONTEXT 20
#define UC_REGSPACE 232
#define SC_R0 12
#define SC_PC 72
#define SC_CPSR 76

/* What the handler's first instructions saw: r0-r2, sp, lr. */
__attribute__((used)) volatile uint32_t entry[5];
static volatile int handled;

__attribute__((used)) void handler_body(int sig, void *info, void *uc);
/* The frame as the handler found it (the stack is reused once it returns). */
static uint32_t frame_copy[888 / 4];

__attribute__((used)) void handler_body(int sig, void *info, void *uc)
{
	(void)sig;
	(void)info;
	(void)uc;
	memcpy(frame_copy, (const void *)(uintptr_t)entry[3], sizeof(frame_copy));
	handled++;
}

#define TRAMPOLINE_BODY                                                                            \
	"movw ip, #:lower16:entry\n\t"                                                             \
	"movt ip, #:upper16:entry\n\t"                                                             \
	"str r0, [ip]\n\t"                                                                         \
	"str r1, [ip, #4]\n\t"                                                                     \
	"str r2, [ip, #8]\n\t"                                                                     \
	"mov r3, sp\n\t"                                                                           \
	"str r3, [ip, #12]\n\t"                                                                    \
	"str lr, [ip, #16]\n\t"                                                                    \
	"b handler_body\n\t"

__attribute__((naked, target("arm"))) static void arm_handler(__attribute__((unused)) int sig)
{
	__asm__ volatile(TRAMPOLINE_BODY);
}
__attribute__((naked, target("thumb"))) static void thumb_handler(__attribute__((unused)) int sig)
{
	__asm__ volatile(TRAMPOLINE_BODY);
}

__attribute__((naked)) static void restorer_rt(void) { __asm__ volatile("movw r7, #173\n\tsvc #0\n\t"); }
__attribute__((naked)) static void restorer_plain(void) { __asm__ volatile("movw r7, #119\n\tsvc #0\n\t"); }

/*
 * kill(pid, sig) with r2-r6 and r8-r12 and the flags set from in[]; after
 * the call, r0-r12 and the flags are stored to out[0..13].
 */
__attribute__((naked)) static void kill_with_registers(__attribute__((unused)) const uint32_t *in,
						       __attribute__((unused)) uint32_t *out,
						       __attribute__((unused)) long pid,
						       __attribute__((unused)) long sig)
{
	__asm__ volatile("push {r4-r11, lr}\n\t"
			 "push {r1}\n\t"
			 "mov ip, r0\n\t"
			 "ldr r4, [ip, #52]\n\t"
			 "msr APSR_nzcvq, r4\n\t"
			 "mov r0, r2\n\t"
			 "mov r1, r3\n\t"
			 "ldr r2, [ip, #8]\n\t"
			 "ldr r3, [ip, #12]\n\t"
			 "ldr r4, [ip, #16]\n\t"
			 "ldr r5, [ip, #20]\n\t"
			 "ldr r6, [ip, #24]\n\t"
			 "ldr r8, [ip, #32]\n\t"
			 "ldr r9, [ip, #36]\n\t"
			 "ldr r10, [ip, #40]\n\t"
			 "ldr r11, [ip, #44]\n\t"
			 "ldr ip, [ip, #48]\n\t"
			 "movw r7, #37\n\t"
			 "svc #0\n\t"
			 "push {ip}\n\t"
			 "ldr ip, [sp, #4]\n\t"
			 "str r0, [ip]\n\t"
			 "str r1, [ip, #4]\n\t"
			 "str r2, [ip, #8]\n\t"
			 "str r3, [ip, #12]\n\t"
			 "str r4, [ip, #16]\n\t"
			 "str r5, [ip, #20]\n\t"
			 "str r6, [ip, #24]\n\t"
			 "str r7, [ip, #28]\n\t"
			 "str r8, [ip, #32]\n\t"
			 "str r9, [ip, #36]\n\t"
			 "str r10, [ip, #40]\n\t"
			 "str r11, [ip, #44]\n\t"
			 "mrs r4, APSR\n\t"
			 "str r4, [ip, #52]\n\t"
			 "pop {r4}\n\t"
			 "str r4, [ip, #48]\n\t"
			 "add sp, sp, #4\n\t"
			 "pop {r4-r11, pc}\n\t");
}

static char altstack[16384] __attribute__((aligned(16)));

struct sigaltstack32 {
	void *sp;
	int flags;
	uint32_t size;
};

static void one_case(int siginfo, int thumb, int restorer, int onstack)
{
	char what[80];
	snprintf(what, sizeof(what), "%s, %s handler, %s, %s stack", siginfo ? "SA_SIGINFO" : "plain",
		 thumb ? "Thumb" : "ARM", restorer ? "SA_RESTORER" : "return page", onstack ? "alternate" : "normal");
	struct k_sigaction sa = { thumb ? (void *)thumb_handler : (void *)arm_handler,
				  (siginfo ? SA_SIGINFO : 0) | (restorer ? SA_RESTORER : 0) | (onstack ? SA_ONSTACK : 0),
				  restorer ? (siginfo ? restorer_rt : restorer_plain) : 0,
				  { 0, 0 } };
	sys4(rt_sigaction, SIGUSR1, &sa, 0, 8);

	uint32_t in[14], out[14];
	for (int i = 0; i < 13; i++)
		in[i] = 0x11110000u * (uint32_t)(i + 1) + 0x1234u;
	in[13] = 0xa0000000u; /* N and C */
	memset(out, 0, sizeof(out));
	handled = 0;
	long me = sys0(getpid);
	kill_with_registers(in, out, me, SIGUSR1);

	uint32_t sp = entry[3];
	CHECK(handled == 1, "%s: the handler ran", what);
	CHECK(sp % 8 == 0, "%s: the frame is 8-byte aligned", what);
	if (onstack)
		CHECK(sp >= (uintptr_t)altstack && sp < (uintptr_t)altstack + sizeof(altstack), "%s: on the alternate stack",
		      what);
	else
		CHECK(sp < (uintptr_t)altstack || sp >= (uintptr_t)altstack + sizeof(altstack), "%s: on the normal stack",
		      what);
	CHECK_EQ(entry[0], SIGUSR1, "r0 is the signal");
	const unsigned char *frame = (const unsigned char *)frame_copy;
	const unsigned char *uc = siginfo ? frame + 128 : frame;
	if (siginfo) {
		CHECK(entry[1] == sp && entry[2] == sp + 128, "%s: r1 and r2 point at info and the context", what);
		CHECK_EQ(*(const int *)frame, SIGUSR1, "info names the signal");
		CHECK(*(const uint32_t *)uc == 0 && *(const uint32_t *)(uc + 4) == 0, "%s: uc_flags and uc_link 0", what);
	} else {
		CHECK_EQ(*(const uint32_t *)uc, PLAIN_FLAGS_MAGIC, "a plain frame's uc_flags");
	}
	const uint32_t *sc = (const uint32_t *)(uc + UC_MCONTEXT);
	CHECK(sc[SC_R0 / 4 + 2] == in[2] && sc[SC_R0 / 4 + 12] == in[12], "%s: the context holds r2 and r12", what);
	CHECK_EQ(sc[SC_CPSR / 4] >> 28, 0xa, "the context holds the flags");
	const uint32_t *aux = (const uint32_t *)(uc + UC_REGSPACE);
	CHECK(aux[0] == IWMMXT_DUMMY_MAGIC && aux[1] == 160, "%s: an empty iWMMXt block", what);
	CHECK(aux[40] == VFP_MAGIC && aux[41] == 288, "%s: the VFP block", what);
	CHECK_EQ(aux[112], 0, "the end magic");
	if (restorer)
		CHECK_EQ(entry[4], (uint32_t)(uintptr_t)(siginfo ? restorer_rt : restorer_plain), "lr is the restorer");
	else
		CHECK_EQ(entry[4] & 1, (uint32_t)thumb, "lr returns in the handler's state");

	int intact = out[0] == 0 && out[1] == SIGUSR1 && out[7] == 37 && (out[13] >> 28) == 0xa;
	for (int i = 2; i < 13; i++)
		if (i != 7)
			intact &= out[i] == in[i];
	CHECK(intact, "%s: r0-r12 and the flags are intact afterwards", what);
}

/* Handlers that spoil their frame before returning through it. */
static volatile int spoil;

static void spoiling_handler(int sig, void *info, void *ucp)
{
	(void)sig;
	(void)info;
	unsigned char *uc = ucp;
	uint32_t *sc = (uint32_t *)(uc + UC_MCONTEXT);
	uint32_t *aux = (uint32_t *)(uc + UC_REGSPACE);
	if (spoil == 0)
		sc[SC_CPSR / 4] = (sc[SC_CPSR / 4] & ~0x1fu) | 0x13;
	else if (spoil == 1)
		aux[40] = 0x12345678;
}

/* rt_sigreturn from a misaligned sp. */
__attribute__((naked)) static void sigreturn_misaligned(void)
{
	__asm__ volatile("sub sp, sp, #1020\n\t"
			 "mov r0, sp\n\t"
			 "bic r0, r0, #7\n\t"
			 "add r0, r0, #4\n\t"
			 "mov sp, r0\n\t"
			 "movw r7, #173\n\t"
			 "svc #0\n\t");
}

static void bad_frames(void)
{
	static const char *const names[] = { "a privileged mode in the frame", "a wrong VFP magic",
					     "rt_sigreturn from a misaligned sp" };
	for (int i = 0; i < 3; i++) {
		long pid = sys0(fork);
		if (pid == 0) {
			spoil = i;
			struct k_sigaction sa = { (void *)spoiling_handler, SA_SIGINFO, 0, { 0, 0 } };
			sys4(rt_sigaction, SIGUSR1, &sa, 0, 8);
			if (i == 2)
				sigreturn_misaligned();
			sys2(kill, sys0(getpid), SIGUSR1);
			sys1(exit, 0);
		}
		int status = -1;
		sys4(wait4, pid, &status, 0, 0);
		CHECK(status == SIGSEGV, "%s ends in SIGSEGV (status %#x)", names[i], status);
	}
}

int main(void)
{
	struct sigaltstack32 ss = { altstack, 0, sizeof(altstack) };
	CHECK_EQ(sys2(sigaltstack, &ss, 0), 0, "an alternate stack");
	for (int c = 0; c < 16; c++)
		one_case(c & 1, (c >> 1) & 1, (c >> 2) & 1, (c >> 3) & 1);
	bad_frames();
	return telvo_failures();
}
