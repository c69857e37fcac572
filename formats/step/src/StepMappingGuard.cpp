/*
 * Keeps a fixed table of guarded address ranges together with the SIGBUS handler that searches it.
 * StepGuardMapping installs the handler on its first call and publishes a range in a free slot. A
 * fault inside that range is answered with zero pages and a mark, which StepMappingLost reads
 * until StepUnguardMapping gives the slot back. The slot fields are atomics because the handler
 * can read them while other threads claim or release slots.
 */
#include "StepMappingGuard.h"

#if defined(__unix__) || defined(__APPLE__)

#include <atomic>
#include <cstdint>
#include <mutex>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

// Few files are mapped at once (only large ones are); a file that finds no
// free slot is read into memory instead.
constexpr int kSlots = 256;

struct Slot {
    std::atomic<bool> m_used{false};
    std::atomic<std::uintptr_t> m_begin{0};
    std::atomic<std::uintptr_t> m_end{0};
    std::atomic<bool> m_lost{false};
};

Slot g_slots[kSlots];
struct sigaction g_previous;
std::uintptr_t g_pageSize = 4096;
bool g_installed = false;

// Runs when no slot holds the address or the zero pages could not be mapped. An ignored SIGBUS
// also ends at the default action, since returning with nothing changed would only repeat the
// fault.
void PassOn(int signal, siginfo_t* info, void* context)
{
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action: returning re-runs the access, which then ends
    // the process as it would have without us.
    struct sigaction fallback {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : g_slots) {
        const std::uintptr_t begin = slot.m_begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.m_end.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= end) {
            continue;
        }
        // mmap is a plain system call here; zero pages from the faulting
        // page to the end of the mapping stand for what the file lost.
        const std::uintptr_t from = at & ~(g_pageSize - 1);
        // MAP_FIXED replaces the pages in place and needs an aligned start: with 4096-byte pages a
        // fault at 0x11234 maps from 0x11000. After the return the interrupted read runs again and
        // finds zeros.
        void* zeros =
            mmap(reinterpret_cast<void*>(from), end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            slot.m_lost.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    PassOn(signal, info, context);
}

bool Install()
{
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        g_pageSize = static_cast<std::uintptr_t>(page);
    }
    struct sigaction action {
    };
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &g_previous) == 0;
}

} // namespace

int StepGuardMapping(const void* begin, std::size_t size)
{
    static std::once_flag once;
    std::call_once(once, [] { g_installed = Install(); });
    if (!g_installed || begin == nullptr || size == 0) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].m_used.compare_exchange_strong(expected, true)) {
            continue;
        }
        const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(begin);
        // Rounded up so that the last, partly used page is covered whole: 5000 bytes from 0x10000
        // end at 0x12000 with 4096-byte pages.
        const std::uintptr_t to = (from + size + g_pageSize - 1) & ~(g_pageSize - 1);
        g_slots[i].m_lost.store(false, std::memory_order_relaxed);
        g_slots[i].m_end.store(to, std::memory_order_release);
        // Stored last, because a begin of 0 hides the slot from the handler; once the range is
        // visible, its end is already set.
        g_slots[i].m_begin.store(from, std::memory_order_release);
        return i;
    }
    return -1;
}

bool StepMappingLost(int guard)
{
    // Ask before the guard is ended: a released slot can be claimed again, which clears the mark.
    // A guard of -1 gives false.
    return guard >= 0 && guard < kSlots && g_slots[guard].m_lost.load(std::memory_order_acquire);
}

void StepUnguardMapping(int guard)
{
    if (guard < 0 || guard >= kSlots) {
        return;
    }
    // The begin is cleared first so the handler stops matching the range, and m_used last so
    // nobody claims a slot still being cleared.
    g_slots[guard].m_begin.store(0, std::memory_order_release);
    g_slots[guard].m_end.store(0, std::memory_order_release);
    g_slots[guard].m_used.store(false, std::memory_order_release);
}

#else

int StepGuardMapping(const void*, std::size_t)
{
    return -1;
}

bool StepMappingLost(int)
{
    return false;
}

void StepUnguardMapping(int)
{
}

#endif
