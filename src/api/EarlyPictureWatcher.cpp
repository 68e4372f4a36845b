#include "api/EarlyPictureWatcher.h"

#include <new>

#include "signpad/EarlyPictures.h"

EarlyPictureWatcher::EarlyPictureWatcher() : early(std::make_shared<TORVEX::SignPad::EarlyPictures>()) {}

EarlyPictureWatcher::~EarlyPictureWatcher() = default;

void EarlyPictureWatcher::bodyGrew(const QByteArray& body, bool complete)
{
    if (early == nullptr)
        return;
    try {
        early->body_grew(body, complete);
    } catch (const std::bad_alloc&) {
        early.reset();
    }
}
