// The protocol pump's own cost, measured side by side: one pump with an empty receive ring (what the
// link thread pays in every idle pass) and one pump while a 64-byte input report of padding waits
// in the ring (the pump takes the whole report before the scheduler may send). It also counts heap
// allocations made during the measured pumps: there must be none.
//
// Run: build/bench/protocol_bench

#include "DesktopProtocol.h"
#include "TestLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
std::atomic<long> allocations{ 0 };
std::atomic<bool> counting{ false };

constexpr int rounds = 7;              // the median of these is printed
constexpr long emptyPumps = 4000000;   // per round
constexpr long reportsToSkip = 600000; // per round, one pump each
constexpr int reportBytes = desktop_report_data_size;

// The shared test port on the steady clock, as the programs time input: the pump pays for the
// same clock reads. It writes nothing, since this benchmark never queues a message.
struct BenchPort : TestPort
{
    using TestPort::TestPort;
    Clock::time_point now() const override { return Clock::now(); }
};

void* allocate (std::size_t n)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

double nanosecondsPerEmptyPump (DesktopProtocol& protocol)
{
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < emptyPumps; ++i)
        protocol.user_desktop_pro();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double> (emptyPumps);
}

double nanosecondsPerSkippingPump (DesktopProtocol& protocol)
{
    const uint8_t padding[reportBytes] = {};
    std::chrono::duration<double, std::nano> pumping{ 0 };
    for (long r = 0; r < reportsToSkip; ++r)
    {
        protocol.user_desktop_rx_push (padding, reportBytes); // the link thread's read, not timed
        const auto start = std::chrono::steady_clock::now();
        protocol.user_desktop_pro();
        pumping += std::chrono::steady_clock::now() - start;
    }
    if (protocol.user_desktop_rx_unread() != 0)
        std::fprintf (stderr, "the ring was not drained: %u bytes left\n", protocol.user_desktop_rx_unread());
    return pumping.count() / static_cast<double> (reportsToSkip);
}
} // namespace

void* operator new (std::size_t n)
{
    return allocate (n);
}
void* operator new[] (std::size_t n)
{
    return allocate (n);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

int main()
{
    TestLinkState link;
    BenchPort host (link);
    DesktopProtocol protocol (host);

    std::vector<double> empty, skipping;
    empty.reserve (rounds);
    skipping.reserve (rounds);

    counting = true;
    for (int r = 0; r < rounds; ++r)
    {
        const double e = nanosecondsPerEmptyPump (protocol);
        const double s = nanosecondsPerSkippingPump (protocol);
        empty.push_back (e);
        skipping.push_back (s);
    }
    counting = false;

    const double e = median (empty);
    const double s = median (skipping);
    std::printf ("protocol pump, median of %d rounds\n", rounds);
    std::printf ("  empty ring:                        %8.2f ns per pump\n", e);
    std::printf ("  64-byte padding report, one pump:  %8.2f ns\n", s);
    std::printf ("  skipping / empty:                  %8.2f\n", s / e);
    std::printf ("  heap allocations while pumping:    %8ld (%s)\n", allocations.load(),
                 allocations.load() == 0 ? "none, as required" : "the pump must not allocate");
    return allocations.load() == 0 ? 0 : 1;
}
