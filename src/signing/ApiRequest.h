#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "signing/CertificateInfo.h"

// The common head of every signing-library request: inputs, certificate filters, option
// codes, language. Texts are UTF-8.
struct ApiRequest {
    enum ContentType : std::int32_t { Files = 0, Bytes = 1 };

    std::int32_t contentType = Files;
    std::vector<std::string> files;
    std::vector<std::string> bytes;  // Base64 document texts
    std::vector<std::string> sigId;
    std::vector<std::string> saveFileNames;
    std::string displayMessage;
    std::vector<CertificateInfo> certificates;
    std::int32_t language = 0;  // 0..9, the message catalogue's language numbers
    std::set<std::int32_t> options;
    std::vector<std::string> CAs;

    bool hasOption(int code) const { return options.count(code) != 0; }
};
