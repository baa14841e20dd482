/*
 * Keeps the record's outbound ring of messages. put writes at msg_write and wakes the link thread;
 * take reads at msg_read and records that message as in flight in tx_group and tx_cmd. remove cuts
 * one waiting entry out; outstanding checks the in-flight pair and then every waiting entry;
 * endInFlight clears the pair. Every change happens under the one mutex, and msg_count is stored
 * with release order so that take's unlocked acquire check sees entries put on other threads.
 */
#include "MessageQueue.h"

MessageQueue::MessageQueue (user_comm_desktop_t& record, ProtocolHost& protocolHost)
    : c (record)
    , host (protocolHost)
{
}

bool MessageQueue::put (int tag, int group, int cmd)
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        const uint32_t count = c.msg_count.load (std::memory_order_relaxed);
        // A full ring overwrites nothing: the caller gets false and the message is dropped.
        if (count >= desktop_msg_queue_size)
            return false;

        c.msg_queue[c.msg_write] = { static_cast<uint8_t> (tag & 0xFF), static_cast<uint8_t> (group & 0xFF),
                                     static_cast<uint8_t> (cmd & 0xFF) };
        c.msg_write = (c.msg_write + 1) % desktop_msg_queue_size;
        c.msg_count.store (count + 1, std::memory_order_release);
    }

    // This runs after the guard's scope has closed, so the wake-up is made with the mutex
    // released.
    host.wakeLinkThread();
    return true;
}

bool MessageQueue::take (desktop_message& out)
{
    // Only the link thread removes entries, so a count seen as zero can only grow: an idle pump
    // need not take the lock.
    if (c.msg_count.load (std::memory_order_acquire) == 0)
        return false;

    std::lock_guard<std::mutex> guard (mutex);
    out = c.msg_queue[c.msg_read];
    c.msg_read = (c.msg_read + 1) % desktop_msg_queue_size;
    // Only the link thread decrements the count, so a relaxed load under the lock reads the
    // current value.
    c.msg_count.store (c.msg_count.load (std::memory_order_relaxed) - 1, std::memory_order_release);
    // The message stays outstanding through this in-flight pair after its entry has left the ring.
    c.tx_group = out.group;
    c.tx_cmd = out.cmd;
    return true;
}

void MessageQueue::clear()
{
    std::lock_guard<std::mutex> guard (mutex);
    c.msg_write = 0;
    c.msg_read = 0;
    c.msg_count.store (0, std::memory_order_release);
}

bool MessageQueue::remove (const desktop_message& m)
{
    std::lock_guard<std::mutex> guard (mutex);
    const uint32_t count = c.msg_count.load (std::memory_order_relaxed);

    for (uint32_t k = 0; k < count; ++k)
    {
        const desktop_message& e = c.msg_queue[(c.msg_read + k) % desktop_msg_queue_size];
        if (e.tag != m.tag || e.group != m.group || e.cmd != m.cmd)
            continue;

        // Close the gap so that the entries behind it keep their order.
        for (uint32_t j = k; j + 1 < count; ++j)
            c.msg_queue[(c.msg_read + j) % desktop_msg_queue_size] =
                c.msg_queue[(c.msg_read + j + 1) % desktop_msg_queue_size];
        // The shift moves every later entry back one slot, so the write index steps back one.
        // Adding the queue size first keeps it from going below zero: 0 becomes 99.
        c.msg_write = (c.msg_write + desktop_msg_queue_size - 1) % desktop_msg_queue_size;
        c.msg_count.store (count - 1, std::memory_order_release);
        return true;
    }
    return false;
}

bool MessageQueue::outstanding (uint8_t group, uint8_t cmd) const
{
    std::lock_guard<std::mutex> guard (mutex);
    if (c.tx_group == group && c.tx_cmd == cmd)
        return true;
    const uint32_t count = c.msg_count.load (std::memory_order_relaxed);
    for (uint32_t k = 0; k < count; ++k)
    {
        const desktop_message& e = c.msg_queue[(c.msg_read + k) % desktop_msg_queue_size];
        if (e.group == group && e.cmd == cmd)
            return true;
    }
    return false;
}

void MessageQueue::endInFlight()
{
    std::lock_guard<std::mutex> guard (mutex);
    // The pair 0, 0 means no message is in flight.
    c.tx_group = 0;
    c.tx_cmd = 0;
}
