#pragma once

#include <cstdint>

#include "platform/vchannel/ClientDriver.h"

// The virtual-channel driver the Citrix client loads: it opens the session's channel "CTXFTH"
// and relays its bytes, unchanged, to and from the client-side zentrel over TCP
// (ClientCommunicator); when that link ends it tells the server side with one disconnect
// packet. Inside another Citrix session (nested) it relays to the outer session's channel
// instead. One channel per process.
namespace MoravaneDriver {

// What Load hands the client: the entry points, after keeping the client's call-back.
int load(Platform::VChannel::DriverLink* link);

int DriverOpen(Platform::VChannel::DriverRecord* driver, void* openRecord, std::uint16_t* size);
int DriverClose(Platform::VChannel::DriverRecord* driver, void* closeRecord, std::uint16_t* size);
int DriverInfo(Platform::VChannel::DriverRecord* driver, Platform::VChannel::InfoRecord* info, std::uint16_t* size);
int DriverPoll(Platform::VChannel::DriverRecord* driver, Platform::VChannel::PollRecord* poll, std::uint16_t* size);
int DriverQueryInformation(Platform::VChannel::DriverRecord* driver, void* record, std::uint16_t* size);
int DriverSetInformation(Platform::VChannel::DriverRecord* driver, void* record, std::uint16_t* size);
int DriverGetLastError(Platform::VChannel::DriverRecord* driver, Platform::VChannel::LastErrorRecord* lastError);

// Sends one buffer up the channel (null: the buffer the client refused last). The packet the
// server side gets when the link to the client-side program ends.
int ctxUpperPassthrough(const void* buffer, std::uint16_t length);
constexpr const char* DisconnectText = "Moravane: Request for Zentrel server to disconnect";

}  // namespace MoravaneDriver
