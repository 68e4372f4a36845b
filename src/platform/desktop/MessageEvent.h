#pragma once

#include <QEvent>
#include <cstdint>

namespace Platform {
namespace Desktop {

// A window message posted to one of our widgets (pen-mouse messages and the like).
class MessageEvent : public QEvent {
public:
    static QEvent::Type eventType();

    MessageEvent(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(eventType()), message(message), wParam(wParam), lParam(lParam)
    {
    }

    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

}  // namespace Desktop
}  // namespace Platform
