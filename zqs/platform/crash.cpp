#include "zqs/platform/crash.h"

#include "zqs/platform/process.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zq::platform {
namespace {

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t ALT_STACK_SIZE = 256 * 1024;

CrashFilter g_filter = nullptr;
thread_local sigjmp_buf* t_guard = nullptr;
thread_local std::uintptr_t t_stackLow = 0;
thread_local std::uintptr_t t_stackHigh = 0;

void recordStackBounds()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return;
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        t_stackLow = reinterpret_cast<std::uintptr_t>(base);
        t_stackHigh = t_stackLow + size;
    }
    pthread_attr_destroy(&attr);
}

bool isStackOverflow(std::uintptr_t address)
{
    if (t_stackLow == 0 || address == 0)
        return false;
    // The guard area lies just below the lowest usable address.
    constexpr std::uintptr_t GUARD_REACH = 1024 * 1024;
    return address < t_stackLow + 4096 && address + GUARD_REACH >= t_stackLow;
}

void onSignal(int sig, siginfo_t* info, void*)
{
    CrashInfo crash;
    crash.signal = sig;
    if (sig != SIGABRT && info != nullptr)
        crash.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    crash.stackOverflow = (sig == SIGSEGV || sig == SIGBUS) && isStackOverflow(crash.address);

    int answer = g_filter != nullptr ? g_filter(crash) : 0;
    if (answer == 1) {
        if (t_guard != nullptr)
            siglongjmp(*t_guard, 1);
        processExit(-1);
    }
    // Pass it on: the default action runs once the handler returns.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void unblockCrashSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : CRASH_SIGNALS)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void installAlternateStack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp != nullptr) {
        recordStackBounds();
        return;
    }
    stack_t stack{};
    stack.ss_sp = std::malloc(ALT_STACK_SIZE);
    if (stack.ss_sp == nullptr)
        return;
    stack.ss_size = ALT_STACK_SIZE;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
    recordStackBounds();
}

void installCrashHandler(CrashFilter filter)
{
    g_filter = filter;
    installAlternateStack();
    struct sigaction action{};
    action.sa_sigaction = onSignal;
    // SA_NODEFER: a crash inside the crash report reaches the filter again
    // (which then ends the process) instead of being killed by the kernel.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int sig : CRASH_SIGNALS)
        sigaction(sig, &action, nullptr);
}

bool runGuarded(void (*body)(void* arg), void* arg)
{
    sigjmp_buf jump;
    sigjmp_buf* previous = t_guard;
    // The mask is not saved: that is a system call on every guard, and
    // guards wrap every request to the in-process terminal. The handler
    // blocks nothing (SA_NODEFER, empty mask), but abort() may have
    // changed the mask on its way: the crash signals are let through again.
    if (sigsetjmp(jump, 0) != 0) {
        t_guard = previous;
        unblockCrashSignals();
        return true;
    }
    t_guard = &jump;
    body(arg);
    t_guard = previous;
    return false;
}

} // namespace zq::platform
