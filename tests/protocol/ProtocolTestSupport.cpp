/*
 * Supplies the protocol tests with a process-wide write log that the fixture's port callbacks
 * fill, frame builders and a frame extractor that follow the wire layout, a pedal that answers
 * writes, and a fixture whose clock moves only when a test or a pump moves it. SetUp clears the
 * log and wires recordWrite and recordPause into the host before any test code runs.
 * TestPedal::install replaces onWrite, so a test that wraps the pedal must read writeLog().onWrite
 * after install.
 */
#include "ProtocolTestSupport.h"

#include <algorithm>

WriteLog& writeLog()
{
    // A function-local static, so the free functions handed to the host as plain callbacks can
    // reach it; SetUp and TearDown both reset it.
    static WriteLog log;
    return log;
}

int recordWrite (const std::uint8_t* report, std::size_t size)
{
    auto& log = writeLog();
    // The copy is stored before onWrite runs, so a pedal answering inside onWrite already finds
    // its report in reports.
    log.reports.emplace_back (report, report + size);
    // When onWrite is set it decides the return value; otherwise result does, e.g. -1 makes every
    // later write fail.
    return log.onWrite ? log.onWrite (log.reports.back()) : log.result;
}

void recordPause (std::chrono::nanoseconds gap)
{
    // Stores how many writes preceded the pause, so a pause after the third write stores 3 and
    // tests can tell which report each pause followed.
    writeLog().pausesAfterWrites.push_back (writeLog().reports.size());
    writeLog().pauseGaps.push_back (gap);
}

uint16_t referenceCrc (const uint8_t* data, size_t n)
{
    // The register starts at zero, each byte is XORed into its high byte and shifted out most
    // significant bit first, and the result is inverted at the end, without using the protocol's
    // table.
    uint16_t reg = 0;
    for (size_t i = 0; i < n; ++i)
    {
        reg = static_cast<uint16_t> (reg ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<uint16_t> ((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
    }
    return static_cast<uint16_t> (~reg);
}

Bytes makeFrameWithLength (uint16_t length, const Bytes& body)
{
    // Layout: two sync bytes, a little-endian length, the body, then the CRC low byte first; the
    // CRC covers everything after the sync bytes.
    Bytes f (4 + body.size());
    f[0] = desktop_sync1;
    f[1] = desktop_sync2;
    f[2] = static_cast<uint8_t> (length & 0xFF);
    f[3] = static_cast<uint8_t> (length >> 8);
    std::copy (body.begin(), body.end(), f.begin() + 4);
    const uint16_t crc = referenceCrc (f.data() + 2, f.size() - 2);
    f.push_back (static_cast<uint8_t> (crc & 0xFF));
    f.push_back (static_cast<uint8_t> (crc >> 8));
    return f;
}

Bytes makeFrame (uint8_t group, uint8_t cmd, const Bytes& payload)
{
    Bytes body{ group, cmd };
    body.insert (body.end(), payload.begin(), payload.end());
    // The length counts group, command and payload, so an empty payload gives length 2 and an
    // 8-byte frame.
    return makeFrameWithLength (static_cast<uint16_t> (body.size()), body);
}

Bytes frameInReport (const Bytes& report)
{
    // Index 0 is the report number, so a frame starts at index 1; a report starting otherwise,
    // such as an acknowledgement, yields empty.
    if (report.size() < 5 || report[1] != desktop_sync1 || report[2] != desktop_sync2)
        return {};
    const size_t length = static_cast<size_t> (report[3] | (report[4] << 8));
    // Six bytes beyond the length's count: two sync, two length and two CRC bytes.
    const size_t size = length + 6;
    // A frame longer than the report holds counts as not found rather than being read past the
    // end.
    if (1 + size > report.size())
        return {};
    return Bytes (report.begin() + 1, report.begin() + 1 + static_cast<std::ptrdiff_t> (size));
}

void TestPedal::install (DesktopProtocol& protocol)
{
    // The lambda holds this and the protocol by reference, so both must live until writeLog() is
    // reset.
    writeLog().onWrite = [this, &protocol] (const Bytes& report)
    {
        const Bytes frame = frameInReport (report);
        if (frame.empty())
            return desktop_report_size; // an acknowledgement of ours, or a piece of a longer unit
        // Only frames are counted, so silent, noisyBefore and ackTwice refer to frame numbers, not
        // report numbers.
        const int index = static_cast<int> (frames.size());
        frames.push_back (frame);
        if (silent.count (index) != 0)
            return desktop_report_size;

        Bytes input;
        if (noisyBefore.count (index) != 0)
            input.push_back (desktop_ack_lead);
        input.push_back (desktop_ack_lead);
        input.push_back (ackCode);
        if (fullReports)
            input.resize (desktop_report_data_size, 0);
        if (ackTwice.count (index) != 0)
        {
            Bytes second{ desktop_ack_lead, ackCode };
            second.resize (desktop_report_data_size, 0);
            input.insert (input.end(), second.begin(), second.end());
        }
        // Pushed from within the write, so the acknowledgement is in the ring before the write
        // call returns.
        protocol.user_desktop_rx_push (input.data(), static_cast<int> (input.size()));
        return desktop_report_size;
    };
}

void ProtocolTest::SetUp()
{
    writeLog() = WriteLog{};
    host.onWrite = recordWrite;
    host.onPause = recordPause;
    link.deviceHandle = fakeDevice;
}

void ProtocolTest::TearDown()
{
    writeLog() = WriteLog{};
}

void ProtocolTest::push (const Bytes& bytes)
{
    // As from a pedal that answers at once: the bytes came during the pause after the last report
    // written (or now, before any). Tests of the timing give the arrival themselves.
    const auto written = proto.state().user_comm_desktop.report_written_at;
    // A default time point means nothing has been written yet.
    const auto arrived = written == ProtocolHost::Clock::time_point{} ? host.now() : written;
    proto.user_desktop_rx_push (bytes.data(), static_cast<int> (bytes.size()), arrived);
}

void ProtocolTest::pump (int times)
{
    for (int i = 0; i < times; ++i)
    {
        // The step runs before the clock moves, so a frame written in this pump is stamped with
        // the time before the advance.
        proto.user_desktop_pro();
        host.advance (pumpTime);
    }
}

bool ProtocolTest::pumpUntil (const std::function<bool()>& done, int limit)
{
    for (int i = 0; i < limit; ++i)
    {
        if (done())
            return true;
        pump();
    }
    // Checks once more after the last pump, so a condition met by the final pump still counts.
    return done();
}

void ProtocolTest::answerOneRequest()
{
    // Takes any installed pedal out so it neither answers this request nor records it among its
    // frames; it is restored at the end.
    const auto pedal = std::move (writeLog().onWrite);
    writeLog().onWrite = nullptr;
    ASSERT_TRUE (proto.Put_Message (2, desktop_group_device, desktop_cmd_device_info));
    pump();
    ASSERT_EQ (TxState::waiting, txState());
    push ({ desktop_ack_lead, desktop_ack_a1 });
    // Settled once its quiet window has passed, however long the spans measured before make it.
    ASSERT_TRUE (pumpUntil ([this] { return txState() == TxState::idle; }, pumpsPerAckTimeout));
    ASSERT_TRUE (proto.state().user_comm_desktop.answered_cleanly);
    // Clears what the request left so the test begins from an empty log and a zero wake count.
    writeLog().reports.clear();
    writeLog().pausesAfterWrites.clear();
    writeLog().pauseGaps.clear();
    writeLog().onWrite = pedal;
    link.wakes = 0;
}

std::vector<Bytes> ProtocolTest::sentFrames()
{
    std::vector<Bytes> frames;
    for (const auto& report : writeLog().reports)
        if (Bytes f = frameInReport (report); !f.empty())
            frames.push_back (f);
    return frames;
}
