#pragma once

#include <string>

// The pad that captured (reply object "device_info").
struct DeviceInfo {
    std::string name;
    std::string serial;
    std::string type;
    std::string manufacturer;
    std::string zentrel_guid;
};
