#pragma once

#include <string>

#include "platform/vchannel/ClientDriver.h"

// A virtual-channel driver module loaded by the client host from a path, and its Load entry.
namespace Platform {
namespace VChannel {

class DriverModule {
public:
    DriverModule() = default;
    ~DriverModule();
    DriverModule(DriverModule&& other) noexcept;
    DriverModule& operator=(DriverModule&& other) noexcept;
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    // Loads the module (its symbols kept to itself); false with *error when it or Load is missing.
    bool load(const std::string& path, std::string* error = nullptr);
    // Calls the module's Load with `link`; the driver's procedures are then in link.procedures.
    int callLoad(DriverLink& link) const;

private:
    void* handle = nullptr;
    LoadFn loadEntry = nullptr;
};

}  // namespace VChannel
}  // namespace Platform
