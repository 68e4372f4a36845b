#pragma once

#include <memory>

#include "httpserver/HttpBodyWatcher.h"

namespace TORVEX {
namespace SignPad {
class EarlyPictures;
}
}  // namespace TORVEX

// Hands a request body to EarlyPictures while it arrives, so that the pictures it carries are
// decoded by the time it is whole. Whatever goes wrong there only ends the early decoding: the
// request's pictures are then decoded once it is read, as they would be without it.
class EarlyPictureWatcher : public HttpBodyWatcher {
public:
    EarlyPictureWatcher();
    ~EarlyPictureWatcher() override;

    void bodyGrew(const QByteArray& body, bool complete) override;
    // Null once early decoding stopped.
    std::shared_ptr<TORVEX::SignPad::EarlyPictures> pictures() const { return early; }

private:
    std::shared_ptr<TORVEX::SignPad::EarlyPictures> early;
};
