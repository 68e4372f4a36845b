#pragma once

#include <memory>
#include <vector>

#include "signpad/Message.h"
#include "signpad/TabletInfo.h"

namespace TORVEX {
namespace SignPad {

// The tablets of the remote-desktop client, sent to the server.
class MessageDeviceList : public Message {
public:
    MessageDeviceList() : Message(DEVICELIST) {}

    std::vector<std::shared_ptr<TabletInfo>> devices;
};

}  // namespace SignPad
}  // namespace TORVEX
