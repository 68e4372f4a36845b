#pragma once

#include <cstdint>
#include <string>

// The time a process of its own (the XML and the PDF process) may take for one outside document,
// counted in the processor time it spends: a floor for any document, a rate for every MiB it
// holds, up to a most, so that a small document of a hostile shape is answered within seconds
// and a large one of an ordinary shape gets what its size needs. Processor time does not grow
// when the machine is busy with other work; wall time does, and bounds a document only from
// outside, several times its processor time, for a process that waits on something else.
class DocumentTime {
public:
    struct Limits {
        std::int64_t floorMilliseconds = 0;
        std::int64_t millisecondsPerMiB = 0;
        std::int64_t mostMilliseconds = 0;
    };

    // How many times its processor time a document may take in wall time.
    static constexpr std::int64_t wallPerProcessor = 8;
    // The least a setting in seconds counts for: below it a process could not even start.
    static constexpr std::int64_t leastSeconds = 1;
#ifdef ZENTREL_SANITIZED_BUILD
    // Under the address sanitizer the same work takes several times as long: the limit is meant
    // for the document, not for the checking the build adds.
    static constexpr std::int64_t sanitizedSlowdown = 4;
#else
    static constexpr std::int64_t sanitizedSlowdown = 1;
#endif

    // From the settings' values (floor and most in seconds; below one second they count as one),
    // scaled for a sanitized build, where the same work takes several times as long.
    static Limits fromSettings(std::int64_t floorSeconds, std::int64_t millisecondsPerMiB, std::int64_t mostSeconds);

    // The processor time a document of size bytes may take, in milliseconds.
    static std::int64_t processorMilliseconds(const Limits& limits, std::int64_t size);
    // The wall time that bounds a document given processorMilliseconds.
    static std::int64_t wallMilliseconds(std::int64_t processorMilliseconds);

    // "8 seconds", "7.5 seconds": whole seconds as such, others to a tenth.
    static std::string secondsText(std::int64_t milliseconds);
};
