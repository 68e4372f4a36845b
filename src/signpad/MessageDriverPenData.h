#pragma once

#include <memory>

#include "signpad/BiometricalPoint.h"
#include "signpad/Message.h"
#include "signpad/PenPoint.h"

namespace TORVEX {
namespace SignPad {

// One pen sample (DRIVERPENDATA), or one with its biometric sample (DRIVERBIOMETRICALPENDATA).
class MessageDriverPenData : public Message {
public:
    explicit MessageDriverPenData(const PenPoint& point) : Message(DRIVERPENDATA), point(point) {}
    MessageDriverPenData(const PenPoint& point, std::unique_ptr<BiometricalPoint> biometrical)
        : Message(DRIVERBIOMETRICALPENDATA), point(point), biometrical_point(std::move(biometrical))
    {
    }

    PenPoint point;
    std::unique_ptr<BiometricalPoint> biometrical_point;
};

}  // namespace SignPad
}  // namespace TORVEX
