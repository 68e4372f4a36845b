#pragma once

#include <cstdint>

class QWidget;
struct SignatureEntry;

namespace Lectorn {

// What an event of the viewer says.
enum EventType : std::int32_t {
    ET_DONE = 0,          // confirmed with no field left waiting for a signature
    ET_CANCELLED = 1,     // confirmed while a field still waits, or the viewer was cancelled
    ET_SIGN_REQUEST = 2,  // the user chose a field to sign
    ET_PAGE_CHANGED = 3,  // the page in the middle of a view changed (handled inside WaitEvent)
    ET_LOCK = 4,          // the signing view saw no input for the lock timeout (handled inside)
    ET_UNLOCK = 5,        // "Unlock tablet" pressed (handled inside)
};

// A rectangle in screen pixels.
struct EventRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// One event of the viewer. Made inside the viewer library and freed only through Destroy, so
// that the library that allocated it also releases it.
class Event {
public:
    explicit Event(std::int32_t eventType) : type(eventType) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    virtual void Destroy();
    virtual ~Event();

    std::int32_t type;
    EventRect signingRect;             // the chosen field in the view that raised the request
    EventRect renderRect;              // the same field in the partner view; a copy when there is none
    SignatureEntry* entry = nullptr;   // into the viewer's own list; the caller writes the capture there
    QWidget* signingWindow = nullptr;  // the window whose view raised the request
    QWidget* renderWindow = nullptr;   // the partner window; null when there is none
};

// The layout the main program and the viewer library agree on.
static_assert(sizeof(EventRect) == 32, "four doubles");
static_assert(sizeof(Event) == sizeof(void*) + 8 + 2 * sizeof(EventRect) + 3 * sizeof(void*), "Event layout");

}  // namespace Lectorn
