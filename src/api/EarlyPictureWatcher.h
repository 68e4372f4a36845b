#pragma once

#include <functional>
#include <memory>

#include "httpserver/HttpBodyWatcher.h"

namespace TORVEX {
namespace SignPad {
class EarlyPictures;
}
}  // namespace TORVEX

// Hands a request body to EarlyPictures while it arrives, so that the pictures it carries are
// decoded by the time it is whole. Whatever goes wrong there only ends the early decoding: the
// request's pictures are then decoded once it is read, as they would be without it. A service that
// becomes busy meanwhile stops it: the request will most likely be answered busy, and one that is
// not has its pictures decoded once it is read.
class EarlyPictureWatcher : public HttpBodyWatcher {
public:
    // busy: whether another request holds the service now.
    explicit EarlyPictureWatcher(std::function<bool()> busy);
    ~EarlyPictureWatcher() override;

    void bodyGrew(const QByteArray& body, bool complete) override;
    // Null once early decoding stopped.
    std::shared_ptr<TORVEX::SignPad::EarlyPictures> pictures() const { return stopped ? nullptr : early; }

private:
    const std::function<bool()> busy;
    std::shared_ptr<TORVEX::SignPad::EarlyPictures> early;
    bool stopped = false;
};
