#pragma once

#include <string>

// One time stamp reported in a result: six UTF-8 texts, empty when constructed.
struct TimestampRecord {
    std::string policy;
    std::string digest;  // lowercase hexadecimal byte pairs separated by single blanks
    std::string digestAlg;
    std::string creationTime;
    std::string serialNumber;
    std::string nonce;
};
