#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Crypto {

class Certificate;

// Outcome of a CRL download: the CRL bytes (null when none), success, a status (1 when
// nothing went wrong, else a negative certificate status) and a message text.
struct CRLDownloadResult {
    std::unique_ptr<std::vector<unsigned char>> crl;
    bool success = false;
    int status = 1;
    std::string message;
};

class CRLDownloader {
public:
    explicit CRLDownloader(Certificate* certificate) : certificate(certificate) {}
    virtual ~CRLDownloader() = default;

    virtual CRLDownloadResult Download() = 0;

protected:
    Certificate* certificate;  // not owned
};

}  // namespace Crypto
