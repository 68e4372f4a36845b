#pragma once

#include <memory>

#include "signpad/Message.h"
#include "signpad/Synchronizator.h"

namespace TORVEX {
namespace SignPad {

// A barrier: the GUI thread releases it once everything queued before it is processed.
class MessageSync : public Message {
public:
    explicit MessageSync(std::shared_ptr<Synchronizator> sync) : Message(SYNC), synchronizator(std::move(sync)) {}

    std::shared_ptr<Synchronizator> synchronizator;
};

}  // namespace SignPad
}  // namespace TORVEX
