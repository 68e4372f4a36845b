/*
 * Passes ownership of widget trees from one holder to another under each holder's own lock.
 */
#include "signpad/WidgetsHolder.h"

namespace TORVEX {
namespace SignPad {

WidgetsHolder::WidgetsHolder() = default;

WidgetsHolder::WidgetsHolder(std::unique_ptr<Widgets> widgets) : widgets(std::move(widgets)) {}

void WidgetsHolder::set(WidgetsHolder& other)
{
    if (&other == this)
        return;
    // The local pointer carries the trees between two separate lock scopes; the mutexes are not
    // held together, so two holders set from each other at once cannot deadlock.
    std::unique_ptr<Widgets> taken;
    {
        std::lock_guard<std::mutex> guard(other.mutex);
        taken = std::move(other.widgets);
    }
    std::lock_guard<std::mutex> guard(mutex);
    widgets = std::move(taken);
}

Widgets* WidgetsHolder::get()
{
    std::lock_guard<std::mutex> guard(mutex);
    return widgets.get();
}

}  // namespace SignPad
}  // namespace TORVEX
