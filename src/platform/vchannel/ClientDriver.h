#pragma once

#include <cstddef>
#include <cstdint>

// The interface between a remote-session client (the host, tools/ctxhost here) and a virtual-
// channel driver module it loads: the module exports Load, which fills in the driver's entry
// points; the host calls them with records of its own, and the driver calls the host back
// through one function with two services, query information (6) and set information (7), each
// taking a request that names an information class and that class's record.
//
// The records keep the fields and their order of the 32-bit client's; a 64-bit build lays them
// out with its own pointer size, which the assertions below pin down.
namespace Platform {
namespace VChannel {

// Results of the entry points and of the host's calls.
enum DriverStatus : int {
    ClientStatusSuccess = 0,
    ClientStatusNoData = 21,
    ClientStatusTryAgain = 30,
    ClientErrorBufferTooSmall = 1004,
    ClientErrorNoOutbuf = 1016,
    ClientErrorBufferStillBusy = 2201,
};

// The host's two services.
enum HostFunction : int { HostQueryInformation = 6, HostSetInformation = 7 };

// Information classes the driver asks for or sets.
enum InformationClass : std::uint32_t {
    RegisterWriteHook = 10,   // set: the driver's receive function for a channel
    OpenVirtualChannel = 33,  // query: the number of a named channel
    WriteHookEx = 86,         // query: the high-performance send function
    SendProperties = 92,      // set: how the high-performance send is used
};

// The host's record of a loaded driver, first argument of every entry point.
struct DriverRecord {
    std::uint32_t channelMask = 0;
    void* hostLink = nullptr;
    std::int32_t lastError = 0;
    std::uint32_t driverValue = 0;  // cleared by the driver when it opens
};

struct PollRecord {
    std::uint32_t currentTime = 0;
    std::uint32_t reserved[2] = {0, 0};
    std::uint32_t outputReady = 0;  // non-zero: the host takes output now (a refused buffer is re-sent)
};

struct InfoRecord {
    std::uint8_t* buffer = nullptr;
    std::uint16_t byteCount = 0;
};

// The driver's module record, written into the InfoRecord's buffer: a fixed byte layout.
#pragma pack(push, 1)
struct ModuleRecord {
    std::uint16_t byteCount;
    std::uint8_t moduleCount;
    std::uint8_t moduleClass;
    std::uint8_t versionLow;
    std::uint8_t versionHigh;
    char moduleName[13];
    char hostModuleName[9];
    std::uint8_t moduleDate[4];
    std::uint8_t moduleTime[4];
    std::uint8_t moduleSize[4];
    std::uint16_t flags;
    std::uint8_t reserved[6];
    std::uint16_t dataLength;
};
#pragma pack(pop)
static_assert(sizeof(ModuleRecord) == 50, "the module record is 50 bytes");
static_assert(offsetof(ModuleRecord, moduleClass) == 3 && offsetof(ModuleRecord, versionHigh) == 5 &&
                  offsetof(ModuleRecord, hostModuleName) == 19 && offsetof(ModuleRecord, flags) == 40 &&
                  offsetof(ModuleRecord, dataLength) == 48,
              "module record offsets");

struct LastErrorRecord {
    std::int32_t error = 0;
    char message[80] = {};
};

struct InformationRequest {
    std::uint32_t informationClass = 0;
    void* record = nullptr;
    std::uint16_t recordSize = 0;
    std::uint8_t unset[2];  // the driver leaves these as they are
};

struct OpenChannelRecord {
    const char* name = nullptr;
    std::uint16_t channel = 0;  // filled in by the host
};

struct MemorySection {
    std::uint32_t length = 0;
    const std::uint8_t* pointer = nullptr;
};

using WriteHookFn = void (*)(DriverRecord* driver, std::uint16_t channel, const std::uint8_t* buffer,
                             std::uint16_t length);
using QueuedWriteFn = int (*)(void* driverData, std::uint16_t channel, const MemorySection* sections,
                              std::uint16_t sectionCount, std::uint32_t flags);
using SendDataFn = int (*)(void* driverData, std::uint16_t channel, const std::uint8_t* buffer, std::uint16_t length,
                           std::uint32_t first, std::uint32_t second);

struct WriteHookRecord {
    std::uint16_t channel = 0;
    DriverRecord* driver = nullptr;
    WriteHookFn onChannelData = nullptr;
    void* driverData = nullptr;           // filled in by the host
    void* hostProcedures[4] = {};         // filled in by the host, not used by the driver
    std::uint16_t maximumWriteSize = 0;   // filled in by the host
    QueuedWriteFn queuedWrite = nullptr;  // filled in by the host
};

struct SendPathRecord {
    std::uint16_t version = 0;  // 1 on entry; non-zero on return when the path exists
    SendDataFn sendData = nullptr;
    std::uint32_t reserved[3] = {0, 0, 0};
};

struct SendPropertiesRecord {
    void* driverData = nullptr;
    std::uint32_t value = 0;
    std::uint16_t flags = 0;
};

static_assert(offsetof(DriverRecord, lastError) == 2 * sizeof(void*) && sizeof(PollRecord) == 16 &&
                  offsetof(PollRecord, outputReady) == 12,
              "driver and poll records");
static_assert(offsetof(InfoRecord, byteCount) == sizeof(void*) &&
                  offsetof(OpenChannelRecord, channel) == sizeof(void*) &&
                  offsetof(InformationRequest, recordSize) == 2 * sizeof(void*),
              "info, open and request records");
static_assert(offsetof(WriteHookRecord, driverData) == 3 * sizeof(void*) &&
                  offsetof(WriteHookRecord, queuedWrite) == 9 * sizeof(void*) &&
                  sizeof(WriteHookRecord) == 10 * sizeof(void*),
              "write-hook record");
static_assert(offsetof(SendPathRecord, sendData) == sizeof(void*) && sizeof(SendPropertiesRecord) == 2 * sizeof(void*),
              "send records");

using HostCallFn = int (*)(void* hostData, int function, InformationRequest* request, std::uint16_t requestSize);

using DriverOpenFn = int (*)(DriverRecord* driver, void* openRecord, std::uint16_t* size);
using DriverCloseFn = int (*)(DriverRecord* driver, void* closeRecord, std::uint16_t* size);
using DriverInfoFn = int (*)(DriverRecord* driver, InfoRecord* info, std::uint16_t* size);
using DriverPollFn = int (*)(DriverRecord* driver, PollRecord* poll, std::uint16_t* size);
using DriverQueryInformationFn = int (*)(DriverRecord* driver, void* record, std::uint16_t* size);
using DriverSetInformationFn = int (*)(DriverRecord* driver, void* record, std::uint16_t* size);
using DriverGetLastErrorFn = int (*)(DriverRecord* driver, LastErrorRecord* lastError);

struct DriverProcedures {
    DriverOpenFn open;
    DriverCloseFn close;
    DriverInfoFn info;
    DriverPollFn poll;
    DriverQueryInformationFn queryInformation;
    DriverSetInformationFn setInformation;
    DriverGetLastErrorFn getLastError;
};

// What the host hands Load: its call-back function and data; Load fills in the procedures.
struct DriverLink {
    HostCallFn hostCall = nullptr;
    void* hostData = nullptr;
    const DriverProcedures* procedures = nullptr;
};

using LoadFn = int (*)(DriverLink* link);
constexpr const char* LoadEntry = "Load";

}  // namespace VChannel
}  // namespace Platform
