#include "Inbound.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
constexpr uint32_t frameHeaderSize = 4; // sync bytes and length, in front of the group byte
constexpr uint32_t bodyHeaderSize = 2;  // group and command, in front of the payload
constexpr uint32_t infoLayoutSize = 37; // device-information reply payload
constexpr uint32_t modelAt = 0;         // payload 7 to 15 are not read
constexpr uint32_t bootVersionAt = 16;
constexpr uint32_t boardVersionAt = 23;
constexpr uint32_t appVersionAt = 30;
constexpr uint32_t exportHeaderSize = 6; // offset (32 bits) and count (16 bits)
constexpr uint32_t exportTotalSize = 4;
constexpr uint64_t percent = 100;

uint32_t payloadSize (const uint8_t* p)
{
    const uint8_t* frame = p - frameHeaderSize;
    const uint32_t length = static_cast<uint32_t> (frame[2] | (frame[3] << 8));
    return length > bodyHeaderSize ? length - bodyHeaderSize : 0;
}

uint32_t readU32 (const uint8_t* b)
{
    return static_cast<uint32_t> (b[0]) | (static_cast<uint32_t> (b[1]) << 8) |
           (static_cast<uint32_t> (b[2]) << 16) | (static_cast<uint32_t> (b[3]) << 24);
}

std::string fieldText (const uint8_t* field)
{
    std::string text;
    for (uint32_t i = 0; i < desktop_identity_field_size && field[i] != 0; ++i)
        text += static_cast<char> (field[i]);
    return text;
}

} // namespace

InboundFrames::InboundFrames (desktop_record_t& state, ProtocolHost& protocolHost)
    : record (state)
    , host (protocolHost)
{
}

void InboundFrames::handleDeviceInfo (const uint8_t* payload, uint32_t size)
{
    // Bytes past the payload read as zero, so a short reply cannot take bytes of an earlier frame
    // (still in the frame buffer) as the pedal's identity. The checksum bytes do not belong to the payload.
    uint8_t info[infoLayoutSize] = {};
    std::memcpy (info, payload, std::min (size, infoLayoutSize));

    std::memcpy (record.product_model, info + modelAt, desktop_identity_field_size);
    std::memcpy (record.product_boot_version, info + bootVersionAt, desktop_identity_field_size);
    std::memcpy (record.product_board_version, info + boardVersionAt, desktop_identity_field_size);
    std::memcpy (record.product_app_version, info + appVersionAt, desktop_identity_field_size);

    {
        DeviceIdentity identity;
        identity.model = fieldText (record.product_model);
        identity.bootVersion = fieldText (record.product_boot_version);
        identity.boardVersion = fieldText (record.product_board_version);
        identity.appVersion = fieldText (record.product_app_version);
        // An image without a model identifies no pedal, not even one that reports none.
        const std::string firmwareModel = host.firmwareModel();
        const bool matches = !firmwareModel.empty() && identity.model == firmwareModel;
        host.pedalAnswered (std::move (identity));

        // Only a pedal just linked becomes identified; an update running or already identified
        // keeps its state. The view hears of every reply: it shows the pedal's version.
        if (matches)
            host.pedalIdentified();
        host.requestViewUpdate();
    }

    desktop_send_ack();
}

void InboundFrames::handleExportData (const uint8_t* payload, uint32_t size)
{
    // A frame whose count claims more data than it carries is ignored: writing it would copy bytes
    // from beyond the frame.
    if (size < exportHeaderSize)
        return;
    const uint32_t offset = readU32 (payload);
    const uint32_t n = static_cast<uint32_t> (payload[4] | (payload[5] << 8));
    if (n > size - exportHeaderSize)
        return;

    // 64 bits: (offset + n) * 100 wraps 32 bits for exports above 42 MB.
    const uint64_t end = static_cast<uint64_t> (offset) + n;
    const uint32_t total = record.desktop_rec_file.total;
    if (total != 0 && end <= total)
    {
        const int shown = static_cast<int> (end * percent / total);
        // A percentage still moving is overwritten by the next one.
        host.print (std::to_string (shown) + (shown < static_cast<int> (percent) ? "%\r" : "%\n"));
    }

    // Pieces are stored in the order they come; the offset serves only the percentage.
    if (record.desktop_rec_file.exportFileOpen)
        host.writeExportFile (payload + exportHeaderSize, n);

    desktop_send_ack();
}

void InboundFrames::handleExportTotal (const uint8_t* payload, uint32_t size)
{
    uint8_t bytes[exportTotalSize] = {};
    std::memcpy (bytes, payload, std::min (size, exportTotalSize));
    record.desktop_rec_file.total = readU32 (bytes);
    host.print ("total len:" + std::to_string (static_cast<int> (record.desktop_rec_file.total)) + "\n");
    desktop_send_ack();
}

void InboundFrames::handleExport (uint8_t cmd, const uint8_t* payload, uint32_t size)
{
    switch (cmd)
    {
        case desktop_cmd_export_start:
            host.print ("Desktop:file requst!\n");
            return; // the export start is not acknowledged
        case desktop_cmd_export_data:
            handleExportData (payload, size);
            return;
        case desktop_cmd_export_end:
            desktop_inbound_close_export();
            host.print ("Desktop:file export end\n");
            desktop_send_ack();
            return;
        case desktop_cmd_export_total:
            handleExportTotal (payload, size);
            return;
        default:
            return;
    }
}

void InboundFrames::desktop_export_request_step()
{
    desktop_inbound_close_export();
    record.desktop_rec_file.exportFileOpen = host.openExportFile();
    desktop_tx_append (record.user_comm_desktop, 0x00);
}

void InboundFrames::desktop_send_ack()
{
    static const uint8_t ack[2] = { desktop_ack_lead, desktop_ack_a1 };
    const auto& c = record.user_comm_desktop;
    if (c.send_callback != nullptr && *c.send_callback != nullptr)
        (*c.send_callback) (ack, static_cast<int> (sizeof (ack)));
}

void InboundFrames::user_desktop_rec_callback (const uint8_t* p)
{
    if (p == nullptr)
        return;

    const uint8_t group = p[0];
    const uint8_t cmd = p[1];
    const uint8_t* payload = p + bodyHeaderSize;
    const uint32_t size = payloadSize (p);

    if (group == desktop_group_device && cmd == desktop_cmd_device_info)
        handleDeviceInfo (payload, size);
    else if (group == desktop_group_file)
        handleExport (cmd, payload, size);
    // Anything else is not ours to answer: no acknowledgement.
}

void InboundFrames::desktop_inbound_close_export()
{
    if (record.desktop_rec_file.exportFileOpen)
        host.closeExportFile();
    record.desktop_rec_file.exportFileOpen = false;
}
