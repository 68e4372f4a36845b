#pragma once

#include <memory>
#include <mutex>

#include "signpad/gui/Widgets.h"

namespace TORVEX {
namespace SignPad {

// The widget trees a caller hands to CaptureDevice::create_widgets, behind a lock.
class WidgetsHolder {
public:
    WidgetsHolder();
    explicit WidgetsHolder(std::unique_ptr<Widgets> widgets);

    // Moves the other holder's trees into this one (the old ones are destroyed).
    void set(WidgetsHolder& other);
    // The trees (may be null); read them, do not change them.
    Widgets* get();

private:
    std::mutex mutex;
    std::unique_ptr<Widgets> widgets;
};

}  // namespace SignPad
}  // namespace TORVEX
