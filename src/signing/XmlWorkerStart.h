#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/toolrun/ToolRun.h"
#include "signing/DocumentTime.h"

// How the XML process (zentrel-xml-worker) is started: its bounds, from the values of the settings
// signing/xmlWorkerAddressSpace and signing/xmlWorkerSeconds (the most processor time a document
// gets), and its arguments. Inline only: the
// launcher zentrel-sign, which links no Qt and reads no settings, starts the process with the
// settings' defaults before it hands over to zentrel-sign-xml, which keeps that process when the
// settings in force give the same (XmlDocumentWorker).
namespace XmlWorkerStart {

constexpr const char* programName = "zentrel-xml-worker";
// The environment variable that names a process started before the program replaced itself.
constexpr const char* handOverVariable = "ZENTREL_XML_WORKER_STARTED";

// The settings' defaults (XmlDocumentWorker.cpp holds them to the settings' table).
constexpr std::int64_t defaultAddressSpace = std::int64_t(4) << 30;
constexpr std::int64_t defaultSeconds = 60;

constexpr std::int64_t bytesPerMiB = std::int64_t(1) << 20;
// The smallest bounds taken from the settings: below them the process could not even start.
constexpr std::int64_t leastAddressSpace = 256 * bytesPerMiB;

struct Bounds {
    std::int64_t addressSpace = 0;
    std::int64_t seconds = 0;  // the most wall time any document gets (DocumentTime)
};

inline Bounds boundsOf(std::int64_t addressSpaceSetting, std::int64_t secondsSetting)
{
    Bounds bounds;
    // Where this process is held to less, so is the process it starts.
    bounds.addressSpace = std::int64_t(
        Platform::ToolRun::addressSpaceWithin(std::uint64_t(std::max(leastAddressSpace, addressSpaceSetting))));
    bounds.seconds = std::max(DocumentTime::leastSeconds, secondsSetting) * DocumentTime::wallPerProcessor *
                     DocumentTime::sanitizedSlowdown;
    return bounds;
}

inline std::vector<std::string> arguments(const Bounds& bounds)
{
    return {"--address-space", std::to_string(bounds.addressSpace), "--seconds", std::to_string(bounds.seconds)};
}

// The time of one document is held by the wait for its answer, which kills the process: the
// process serves many documents, and the kernel's processor-time limit counts its whole life.
// The process itself ends a document's work when its caller has gone (--seconds).
inline Platform::ToolRun::Limits limits(const Bounds& bounds)
{
    Platform::ToolRun::Limits limits;
    limits.addressSpaceBytes = std::uint64_t(bounds.addressSpace);
    return limits;
}

}  // namespace XmlWorkerStart
