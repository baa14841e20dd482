#include "ProtocolTestSupport.h"

namespace
{
// A host of its own for each protocol: it keeps the reports written to its pedal and a link
// state of its own, so the test sees which protocol did what.
struct SeparateHost
{
    SeparateHost()
    {
        link.deviceHandle = reinterpret_cast<hid_device*> (&deviceObject);
        port.onWrite = [this] (const std::uint8_t* report, std::size_t size)
        {
            reports.emplace_back (report, report + size);
            return static_cast<int> (size);
        };
    }

    TestLinkState link;
    TestPort port{ link };
    std::vector<Bytes> reports;
    int deviceObject = 0;
};

Bytes identityReply (const std::string& model)
{
    Bytes payload (37, 0);
    std::copy (model.begin(), model.end(), payload.begin());
    return makeFrame (desktop_group_device, desktop_cmd_device_info, payload);
}

TEST (TwoProtocols, LiveSideBySideWithoutSharingAnything)
{
    SeparateHost hostA, hostB;
    hostA.link.firmwareModelText = "MOD-01";
    hostB.link.firmwareModelText = "MOD-02";
    hostA.link.overwriteForTest (DeviceState::linked, UpdateStage::idle, 0.0);
    hostB.link.overwriteForTest (DeviceState::linked, UpdateStage::idle, 0.0);
    DesktopProtocol a (hostA.port);
    DesktopProtocol b (hostB.port);

    // A request queued on one goes out through its own host only, and wakes only its own thread.
    ASSERT_TRUE (a.Put_Message (2, desktop_group_device, desktop_cmd_device_info));
    a.user_desktop_pro();
    ASSERT_EQ (1u, hostA.reports.size());
    EXPECT_EQ ((Bytes{ 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE }), frameInReport (hostA.reports[0]));
    EXPECT_TRUE (hostB.reports.empty());
    EXPECT_EQ (1, hostA.link.wakes.load());
    EXPECT_EQ (0, hostB.link.wakes.load());
    EXPECT_EQ (TxState::waiting, a.state().user_comm_desktop.tx_state.load());
    EXPECT_EQ (TxState::idle, b.state().user_comm_desktop.tx_state.load());

    // The same reply to both: each judges it by its own link's firmware model.
    const Bytes reply = identityReply ("MOD-02");
    for (DesktopProtocol* p : { &a, &b })
    {
        p->user_desktop_rx_push (reply.data(), static_cast<int> (reply.size()));
        p->user_desktop_pro();
    }
    EXPECT_EQ (DeviceState::linked, hostA.link.deviceState.load());
    EXPECT_EQ (DeviceState::identified, hostB.link.deviceState.load());
    EXPECT_EQ ('M', b.state().product_model[0]);
    ASSERT_EQ (1u, hostB.reports.size()) << "b acknowledged its reply through its own host";
    EXPECT_EQ (2u, hostA.reports.size()) << "a: the request, then its own acknowledgement";

    // Resetting one leaves the other as it was.
    ASSERT_TRUE (b.Put_Message (2, desktop_group_device, desktop_cmd_device_info));
    a.user_desktop_reset();
    EXPECT_EQ (0u, a.state().user_comm_desktop.msg_count.load());
    EXPECT_EQ (0, a.state().product_model[0]);
    EXPECT_EQ (1u, b.state().user_comm_desktop.msg_count.load());
    EXPECT_EQ ('M', b.state().product_model[0]);
}
} // namespace
