#pragma once

#include <memory>
#include <string>

#include "signpad/Message.h"
#include "signpad/Synchronizator.h"

namespace TORVEX {
namespace SignPad {

// Image bytes for a pad screen, with the Synchronizator to release when shown (may be empty).
class MessageImage : public Message {
public:
    MessageImage(const std::string& image, std::shared_ptr<Synchronizator> sync)
        : Message(IMAGE), image(image), synchronizator(std::move(sync))
    {
    }

    std::string image;
    std::shared_ptr<Synchronizator> synchronizator;
};

}  // namespace SignPad
}  // namespace TORVEX
