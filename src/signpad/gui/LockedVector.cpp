/*
 * Guards the list of ink points with a mutex taken inside each operation, so a sequence of calls
 * is not atomic as a whole.
 */
#include "signpad/gui/LockedVector.h"

namespace TORVEX {
namespace SignPad {

void LockedVector::push_back(std::shared_ptr<PenData> point)
{
    std::lock_guard<std::mutex> guard(mutex);
    points.push_back(std::move(point));
}

std::size_t LockedVector::size() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return points.size();
}

void LockedVector::clear()
{
    std::lock_guard<std::mutex> guard(mutex);
    points.clear();
}

void LockedVector::remove_back(std::size_t n)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Asking for more points than there are just empties the list.
    while (n-- > 0 && !points.empty())
        points.pop_back();
}

std::vector<std::shared_ptr<PenData>> LockedVector::copy_from(std::size_t index) const
{
    std::lock_guard<std::mutex> guard(mutex);
    // An index equal to the size is a normal case: nothing new since the last copy.
    if (index >= points.size())
        return {};
    return std::vector<std::shared_ptr<PenData>>(points.begin() + static_cast<long>(index), points.end());
}

}  // namespace SignPad
}  // namespace TORVEX
