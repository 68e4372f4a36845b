#pragma once

#include "signpad/Message.h"

namespace TORVEX {
namespace SignPad {

// The client stub has carried out one driver request of the proxy driver.
class MessageDriverRequestDone : public Message {
public:
    MessageDriverRequestDone() : Message(DRIVERREQUESTDONE) {}
};

}  // namespace SignPad
}  // namespace TORVEX
