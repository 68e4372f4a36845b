#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "signpad/ApiType.h"
#include "signpad/DeadlineTimerInterface.h"

class QImage;

namespace TORVEX {
namespace SignPad {

class DeadlineTimer;
class PadPicture;
class Synchronizator;
class TabletManager;

// Base of the pad drivers: the requests a tablet manager can make of any device (each
// releases its Synchronizator on every path), the driver's thread, and the liveness check
// that pings a pad every 15 s. Owned by shared_ptr (the capture device holds it).
class TabletDriver : public DeadlineTimerInterface {
public:
    TabletDriver(APITYPE api_type, const std::weak_ptr<TabletManager>& manager);
    ~TabletDriver() override;

    // The ping timer's expiry: logs an unanswered ping and schedules the next cycle.
    void signal_timer_elapsed() override;

    // Ends the driver; returns after its thread, if any, has been joined.
    virtual void stop() = 0;
    virtual void request_enable_inking(std::shared_ptr<Synchronizator> sync) = 0;
    virtual void request_disable_inking(std::shared_ptr<Synchronizator> sync) = 0;
    virtual void request_clear_ink(std::shared_ptr<Synchronizator> sync) = 0;
    virtual void request_clear_screen(std::shared_ptr<Synchronizator> sync) = 0;
    // The picture is shown as it came: a bitmap of this service on a pad here, its Base64 text
    // over a remote session's channel (PadPicture).
    virtual void request_set_tablet_background_image(const PadPicture& image, std::shared_ptr<Synchronizator> sync) = 0;
    // The picture the pad will show next, handed while the windows are made: a driver that
    // prepares pictures for its screen may start on it now (any thread).
    virtual void prepare_ahead(const std::shared_ptr<QImage>&) {}
    // One liveness query; its answer calls ping_answered.
    virtual void ping() = 0;
    // Has the driver's own thread run ping_cycle soon.
    virtual void schedule_ping() = 0;

    // Takes the driver thread once; a second call is logged and leaves the thread with the caller.
    void set_thread(std::thread& driver_thread);
    void start_ping_timer(const std::shared_ptr<TabletDriver>& self);
    void ping_cycle();
    void ping_answered();

    APITYPE api_type() const { return type; }

protected:
    std::weak_ptr<TabletManager> manager;
    std::thread driver_thread;

private:
    APITYPE type;
    std::atomic<bool> ping_flag{false};
    std::shared_ptr<DeadlineTimer> ping_timer;
};

}  // namespace SignPad
}  // namespace TORVEX
