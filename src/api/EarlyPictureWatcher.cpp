#include "api/EarlyPictureWatcher.h"

#include <new>
#include <utility>

#include "signpad/EarlyPictures.h"

EarlyPictureWatcher::EarlyPictureWatcher(std::function<bool()> busy)
    : busy(std::move(busy)), early(std::make_shared<TORVEX::SignPad::EarlyPictures>())
{
}

EarlyPictureWatcher::~EarlyPictureWatcher() = default;

void EarlyPictureWatcher::bodyGrew(const QByteArray& body, bool complete)
{
    if (early == nullptr || stopped)
        return;
    if (busy && busy()) {
        // Stopped, not let go: the pictures under way end on their own threads, and go with the
        // request rather than being waited for here.
        early->stop();
        stopped = true;
        return;
    }
    try {
        early->body_grew(body, complete);
    } catch (const std::bad_alloc&) {
        early.reset();
    }
}
