#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "signing/SigningResult.h"

// Writes what the service and one of its helper processes say to each other: a string of fields,
// each number eight bytes (little-endian), each text its length followed by its bytes, each list
// its count followed by its records. WorkerMessageReader reads them back in the same order.
class WorkerMessageWriter {
public:
    void number(std::int64_t value);
    void text(const std::string& value);
    void texts(const std::vector<std::string>& values);
    void numbers(const std::set<std::int32_t>& values);
    void certificate(const CertificateInfo& info);
    void certificates(const std::vector<CertificateInfo>& infos);
    void signature(const SignatureInfo& signature);
    void timestamp(const TimestampRecord& stamp);
    // Every field of a result.
    void result(const SigningResult& result);

    const std::string& message() const { return out; }
    std::string take() { return std::move(out); }

private:
    std::string out;
};
