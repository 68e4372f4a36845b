#pragma once

#include <memory>

#include "signpad/Message.h"
#include "signpad/TabletSpec.h"

namespace TORVEX {
namespace SignPad {

// The description of a connected tablet (client stub to proxy driver).
class MessageTabletSpec : public Message {
public:
    explicit MessageTabletSpec(std::shared_ptr<TabletSpec> spec) : Message(TABLETSPEC), tablet_spec(std::move(spec)) {}

    std::shared_ptr<TabletSpec> tablet_spec;
};

}  // namespace SignPad
}  // namespace TORVEX
