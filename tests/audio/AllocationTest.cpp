// The audio callback must not allocate: a heap allocation can take a lock inside the allocator
// and stall the device. This test binary replaces the global operator new and delete and, since
// the library's own buffers take their memory from malloc directly, the C allocator as well,
// and counts every allocation made while a counting scope is open.

#include "DemoPlayer.h"
#include "TestRecordings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <new>

extern "C"
{
    // glibc's allocator under its own names, so that the replacements below can reach it.
    void* __libc_malloc (size_t size);
    void* __libc_calloc (size_t count, size_t size);
    void* __libc_realloc (void* block, size_t size);
    void* __libc_memalign (size_t alignment, size_t size);
    void __libc_free (void* block);
}

namespace
{
// Set by the test thread around the call it measures; read by every allocation.
std::atomic<bool> counting{ false };
// Allocations seen while counting.
std::atomic<long> allocations{ 0 };

void noteAllocation()
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void* allocateOrThrow (size_t size)
{
    noteAllocation();
    if (void* block = __libc_malloc (size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// Counts the allocations made by `work`.
long allocationsDuring (const std::function<void()>& work)
{
    allocations.store (0);
    counting.store (true);
    work();
    counting.store (false);
    return allocations.load();
}
} // namespace

extern "C"
{
    void* malloc (size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (size_t count, size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }
    void* realloc (void* block, size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc (block, size);
    }
    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    void* memalign (size_t alignment, size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** block, size_t alignment, size_t size) noexcept
    {
        noteAllocation();
        *block = __libc_memalign (alignment, size);
        return *block != nullptr ? 0 : ENOMEM;
    }
    void free (void* block) noexcept
    {
        __libc_free (block);
    }
}

void* operator new (size_t size)
{
    return allocateOrThrow (size);
}
void* operator new[] (size_t size)
{
    return allocateOrThrow (size);
}
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void operator delete (void* block) noexcept
{
    __libc_free (block);
}
void operator delete[] (void* block) noexcept
{
    __libc_free (block);
}
void operator delete (void* block, size_t) noexcept
{
    __libc_free (block);
}
void operator delete[] (void* block, size_t) noexcept
{
    __libc_free (block);
}
void operator delete (void* block, const std::nothrow_t&) noexcept
{
    __libc_free (block);
}
void operator delete[] (void* block, const std::nothrow_t&) noexcept
{
    __libc_free (block);
}

using namespace testaudio;

TEST (AllocationCounter, SeesEveryWayOfAllocating)
{
    // The counter must see what it is meant to catch, or a zero below would prove nothing.
    // Volatile pointers keep the compiler from dropping the allocations.
    EXPECT_EQ (allocationsDuring (
                   []
                   {
                       int* volatile p = new int (1);
                       delete p;
                   }),
               1);
    EXPECT_EQ (allocationsDuring (
                   []
                   {
                       void* volatile p = std::malloc (64);
                       std::free (p);
                   }),
               1);
    // An audio buffer takes its memory from the C allocator, not from operator new.
    EXPECT_GE (allocationsDuring (
                   []
                   {
                       juce::AudioBuffer<float> buffer (2, 512);
                       buffer.clear();
                   }),
               1);
    EXPECT_EQ (allocationsDuring ([] {}), 0);
}

namespace
{
struct Scenario
{
    const char* what;
    double deviceRate;
    int clickBeforeBlock; // -1: no click
    bool recordingsLoad;
};
} // namespace

TEST (DemoPlayerAllocation, GetNextAudioBlockAllocatesNothing)
{
    const auto dryWav = makeWav (makeSignal (2, 3000, 1));
    const auto wetWav = makeWav (makeSignal (2, 3000, 2));
    const auto garbage = makeGarbage (3000);

    // Steady playback, the block that takes a switch over and the fade after it, the end of the
    // loop (3,000 frames at 44,100 Hz is reached within 12 blocks), resampled playback, silence.
    const Scenario scenarios[] = {
        { "steady, across the loop's end", 44100.0, -1, true },
        { "a crossfade", 44100.0, 3, true },
        { "a crossfade across the loop's end", 44100.0, 11, true },
        { "resampled", 48000.0, 5, true },
        { "recordings missing", 44100.0, 2, false },
    };
    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.what);
        DemoPlayer player;
        load (player, scenario.recordingsLoad ? dryWav : garbage, wetWav);
        player.prepareToPlay (256, scenario.deviceRate);
        juce::AudioBuffer<float> out (2, 256);

        for (int block = 0; block < 16; ++block)
        {
            if (block == scenario.clickBeforeBlock)
                player.toggleFootswitch();
            out.clear();
            const juce::AudioSourceChannelInfo info (&out, 0, 256);
            EXPECT_EQ (allocationsDuring ([&] { player.getNextAudioBlock (info); }), 0) << "block " << block;
        }
        // The measured calls did render something (or, with a recording missing, nothing).
        EXPECT_EQ (out.getMagnitude (0, 256) > 0.0f, scenario.recordingsLoad);
    }
}
