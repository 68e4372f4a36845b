#pragma once

namespace TORVEX {
namespace SignPad {

// The target of a DeadlineTimer: called on the timer's own thread when the time is up.
class DeadlineTimerInterface {
public:
    virtual ~DeadlineTimerInterface() = default;
    virtual void signal_timer_elapsed() = 0;
};

}  // namespace SignPad
}  // namespace TORVEX
