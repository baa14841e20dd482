#pragma once

// The pedal's frames: its device-information reply (its identity, told to the port) and its
// export (a total length, pieces stored through the port's export file, an end), each
// acknowledged as the pedal expects; and the export request, the one frame of ours that opens
// that file.

#include "ProtocolRecord.h"

class InboundFrames
{
public:
    InboundFrames (desktop_record_t& record, ProtocolHost& host);

    // Handles a frame delivered by the unpacker: p points at its group byte, the frame's header
    // (and so its length field) lies in the four bytes before it. Link thread only.
    void user_desktop_rec_callback (const uint8_t* p);
    // The command step of the export request, run while the scheduler builds its frame.
    void desktop_export_request_step();
    // Closes the export file, if the host holds one.
    void desktop_inbound_close_export();

private:
    void desktop_send_ack();
    void handleDeviceInfo (const uint8_t* payload, uint32_t size);
    void handleExport (uint8_t cmd, const uint8_t* payload, uint32_t size);
    void handleExportData (const uint8_t* payload, uint32_t size);
    void handleExportTotal (const uint8_t* payload, uint32_t size);

    desktop_record_t& record;
    ProtocolHost& host;
};
