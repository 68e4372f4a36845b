#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "signing/SigningResult.h"

// Reads what WorkerMessageWriter wrote, with every length and count checked against what is left
// of the message: it comes from a process that parsed a document from outside. Each read is false
// once the message does not hold what it asks for.
class WorkerMessageReader {
public:
    explicit WorkerMessageReader(const std::string& in) : in(in) {}

    bool number(std::int64_t& value);
    template <typename Integer>
    bool integer(Integer& value)
    {
        std::int64_t read = 0;
        if (!number(read))
            return false;
        value = static_cast<Integer>(read);
        return true;
    }
    bool text(std::string& value);
    bool texts(std::vector<std::string>& values);
    bool numbers(std::set<std::int32_t>& values);
    // A count of records that each take at least minimum bytes: more than what is left could hold is refused.
    bool count(std::size_t& value, std::size_t minimum);
    bool certificate(CertificateInfo& info);
    bool certificates(std::vector<CertificateInfo>& infos);
    bool signature(SignatureInfo& signature);
    bool timestamp(TimestampRecord& stamp);
    bool result(SigningResult& result);
    bool atEnd() const { return at == in.size(); }

private:
    const std::string& in;
    std::size_t at = 0;
};
