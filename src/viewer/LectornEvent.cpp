/*
 * Releases events through a virtual call, so an event must come from new.
 */
#include "viewer/LectornEvent.h"

namespace Lectorn {

void Event::Destroy()
{
    delete this;
}

Event::~Event() = default;

}  // namespace Lectorn
