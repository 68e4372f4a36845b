#pragma once

#include "signpad/drivers/TabletDriver.h"

namespace TORVEX {
namespace SignPad {

// The driver of a mouse capture: no device, no thread; every request only releases its
// Synchronizator and every ping is answered at once.
class DriverMouse : public TabletDriver {
public:
    explicit DriverMouse(const std::shared_ptr<TabletManager>& manager);

    void stop() override;
    void request_enable_inking(std::shared_ptr<Synchronizator> sync) override;
    void request_disable_inking(std::shared_ptr<Synchronizator> sync) override;
    void request_clear_ink(std::shared_ptr<Synchronizator> sync) override;
    void request_clear_screen(std::shared_ptr<Synchronizator> sync) override;
    void request_set_tablet_background_image(const PadPicture& image, std::shared_ptr<Synchronizator> sync) override;
    void ping() override;
    void schedule_ping() override;
};

}  // namespace SignPad
}  // namespace TORVEX
