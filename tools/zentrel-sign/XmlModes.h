#pragma once

#include <cstring>

// The modes of zentrel-sign-xml, by name: the requests that use the XML signatures and nothing
// of PDF. The launcher (which links no Qt) reads this list to pick the program; the program's
// mode table (xmlSignModes) holds one row for each name.
namespace SignExit {

inline constexpr const char* xmlModeNames[] = {"SignXML", "BatchSignXML", "VerifyXML", "Encrypt", "Decrypt"};

inline bool isXmlMode(const char* name)
{
    for (const char* xml : xmlModeNames)
        if (std::strcmp(xml, name) == 0)
            return true;
    return false;
}

}  // namespace SignExit
