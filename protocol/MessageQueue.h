#pragma once

// The outbound message queue of the state record (msg_queue, msg_write, msg_read, msg_count) and
// the message in flight (tx_group, tx_cmd), under one lock. Put_Message queues on any thread; the
// scheduler takes and clears on the link thread. The lock is held only for a few loads and
// stores, never while a frame is built or sent (building a frame queues its follow-up).

#include "ProtocolRecord.h"

#include <mutex>

class MessageQueue
{
public:
    MessageQueue (user_comm_desktop_t& record, ProtocolHost& host);

    // Queues a message (the low byte of each argument is kept) and wakes the link thread. Returns
    // false, and queues nothing, when 100 messages wait. Any thread.
    bool put (int tag, int group, int cmd);
    // Takes the first waiting message and makes it the one in flight. Link thread.
    bool take (desktop_message& out);
    // Empties the queue. Link thread.
    void clear();
    // Removes the first waiting entry equal to m; false when none is waiting. Any thread.
    bool remove (const desktop_message& m);
    // True while a message with this group and command waits or is in flight. Any thread.
    bool outstanding (uint8_t group, uint8_t cmd) const;
    // No message is in flight any more. Link thread.
    void endInFlight();
    // Holds the lock, for the reset of the whole record.
    std::unique_lock<std::mutex> hold() const { return std::unique_lock<std::mutex> (mutex); }

private:
    user_comm_desktop_t& c;
    ProtocolHost& host;
    mutable std::mutex mutex;
};
