#pragma once

// Internal seams between the protocol's source files. Nothing outside protocol/ includes this.

#include "DesktopProtocol.h"

// Frame building (Frame.cpp): the scheduler writes the header, a command step appends its payload.
void desktop_tx_append (uint8_t b);
void desktop_tx_append_u16 (uint16_t v);
void desktop_tx_append_u32 (uint32_t v);

// Command steps of group 5 (Transfer.cpp), run while the scheduler builds their frame.
void desktop_transfer_start_step();
void desktop_transfer_total_step();
void desktop_transfer_chunk_step();
void desktop_transfer_end_step();

// How the wait for a frame ended (Transfer.cpp), told by the scheduler for the message in flight.
void desktop_transfer_frame_acknowledged (uint8_t group, uint8_t cmd);
void desktop_transfer_frame_unacknowledged (uint8_t group, uint8_t cmd);
void desktop_transfer_link_lost();
// An acknowledgement came with no frame awaiting one (Unpacker.cpp tells it).
void desktop_transfer_stray_ack();

// Inbound side (Inbound.cpp).
void desktop_export_request_step();
void desktop_send_ack();

// Closes the export file if one is open (before the globals go back to program start).
void desktop_inbound_close_export();
