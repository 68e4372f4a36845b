#pragma once

#include <cstddef>
#include <cstring>

// The modes of zentrel-sign-xml, by name: the requests that use the XML signatures and nothing
// of PDF. The launcher (which links no Qt) reads this list to pick the program; the program's
// mode table (xmlSignModes) holds one row for each name.
namespace SignExit {

inline constexpr const char* xmlModeNames[] = {"SignXML", "BatchSignXML", "VerifyXML", "Encrypt", "Decrypt"};

// Those whose document is worked on in the XML process (their rows start it, xmlSignModes).
inline constexpr const char* xmlWorkerModeNames[] = {"VerifyXML", "Decrypt"};

template <std::size_t N>
bool isOneOf(const char* const (&names)[N], const char* name)
{
    for (const char* one : names)
        if (std::strcmp(one, name) == 0)
            return true;
    return false;
}

inline bool isXmlMode(const char* name)
{
    return isOneOf(xmlModeNames, name);
}

inline bool usesXmlWorker(const char* name)
{
    return isOneOf(xmlWorkerModeNames, name);
}

}  // namespace SignExit
