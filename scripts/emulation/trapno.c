/* Preloaded into 32-bit processes under qemu-user (i386): fills in the trap number of a fault's signal
 * context, as the kernel would, before the process's own handler sees it.
 *
 * qemu leaves the context's trap number at -1. Wine's 32-bit side tells faults apart by it: without it
 * an access violation becomes an illegal instruction, an integer division by zero a floating-point
 * fault, and a stack overflow is not recognised as one and kills the process. The number follows from
 * the signal and its si_code, as the kernel chooses them. Only a number that is none of the
 * processor's (0-31) is replaced, so on a real kernel this changes nothing.
 *
 * The library wraps sigaction: a handler with SA_SIGINFO for a fault signal is registered through a
 * trampoline that corrects the context and calls it. Queries give back the handler as it was set.
 * The trampoline runs in whatever state the faulting code left (Windows code may hold another %gs),
 * so it touches no thread-local data: no errno, no stack protector.
 *
 * It is reached through qemu's QEMU_SET_ENV, so the preload is set for emulated processes only; the
 * constructor takes LD_PRELOAD out of the environment again, so that a 64-bit program this process
 * starts does not meet a 32-bit library (an emulated one gets it again from QEMU_SET_ENV). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

/* Trap numbers of the x86 processor. */
enum { TRAP_DE = 0, TRAP_DB = 1, TRAP_BP = 3, TRAP_OF = 4, TRAP_UD = 6, TRAP_GP = 13, TRAP_PF = 14,
       TRAP_MF = 16, TRAP_AC = 17 };

typedef int (*sigaction_fn)(int, const struct sigaction *, struct sigaction *);

static struct sigaction handlers[_NSIG];
static int wrapped[_NSIG];

static sigaction_fn real_sigaction(void)
{
    static sigaction_fn real;
    if (!real)
        real = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");
    return real;
}

static int trap_number(int signal, int code)
{
    switch (signal) {
    case SIGSEGV:
        /* A page fault, unless the kernel raised it itself (general protection). */
        return code == SI_KERNEL ? TRAP_GP : TRAP_PF;
    case SIGBUS:
        return code == BUS_ADRALN ? TRAP_AC : TRAP_PF;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV:
            return TRAP_DE;
        case FPE_INTOVF:
            return TRAP_OF;
        default:
            return TRAP_MF;
        }
    case SIGILL:
        return TRAP_UD;
    case SIGTRAP:
        return code == TRAP_TRACE ? TRAP_DB : TRAP_BP;
    default:
        return -1;
    }
}

static void trampoline(int signal, siginfo_t *info, void *context)
{
    ucontext_t *uc = context;
    /* Kernel-made faults only (si_code > 0); one sent by a process carries no trap. */
    if (uc && info && info->si_code > 0) {
        greg_t *trap = &uc->uc_mcontext.gregs[REG_TRAPNO];
        if (*trap < 0 || *trap > 31)
            *trap = trap_number(signal, info->si_code);
    }
    handlers[signal].sa_sigaction(signal, info, context);
}

static int is_fault(int signal)
{
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGTRAP;
}

int sigaction(int signal, const struct sigaction *action, struct sigaction *old)
{
    sigaction_fn real = real_sigaction();
    if (!real || signal <= 0 || signal >= _NSIG || !is_fault(signal))
        return real ? real(signal, action, old) : -1;

    struct sigaction previous = handlers[signal];
    int was_wrapped = wrapped[signal];
    int result;
    if (action && (action->sa_flags & SA_SIGINFO) && action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN) {
        struct sigaction through = *action;
        through.sa_sigaction = trampoline;
        /* The handler the trampoline calls is in place before the kernel can call the trampoline. */
        handlers[signal] = *action;
        result = real(signal, &through, old);
        if (result == 0)
            wrapped[signal] = 1;
        else
            handlers[signal] = previous;
    } else {
        result = real(signal, action, old);
        if (result == 0 && action)
            wrapped[signal] = 0;
    }
    if (result == 0 && old && was_wrapped)
        *old = previous;
    return result;
}

__attribute__((constructor)) static void forget_preload(void)
{
    unsetenv("LD_PRELOAD");
}
