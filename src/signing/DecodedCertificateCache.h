#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Certificates decoded from their DER bytes, kept for the process: the XML signature library
// decodes the certificate of every KeyInfo it loads, and with OpenSSL 3 decoding the public
// key costs more than verifying the signature of a small document. A signer's certificate
// comes back request after request; an entry is found only by the very same bytes (its DER
// bytes or the text they were read from), so a hit gives exactly what decoding them would. Safe on any thread:
// OpenSSL's certificates are reference counted and only read once decoded.
class DecodedCertificateCache {
public:
    explicit DecodedCertificateCache(std::size_t capacity);
    ~DecodedCertificateCache();
    DecodedCertificateCache(const DecodedCertificateCache&) = delete;
    DecodedCertificateCache& operator=(const DecodedCertificateCache&) = delete;

    // The certificate those bytes encode, with a reference of its own for the caller to free
    // (X509_free), or nullptr when they encode none (what d2i_X509 reads: the first
    // certificate, whatever follows it). Failures are not kept.
    X509* decode(const unsigned char* der, std::size_t length);

    // The certificate kept under `key` (any bytes that always decode to the same certificate,
    // such as its Base64 text), else the one `decoder` makes (nullptr: none, not kept), kept
    // under that key. The caller frees its reference as above.
    X509* find(const std::string& key, const std::function<X509*()>& decoder);

    // The cache of the process, never torn down (it may be used until the very end).
    static DecodedCertificateCache& shared();

    // Entries held and decodings done so far, for tests.
    std::size_t size() const;
    std::uint64_t decodings() const;

private:
    struct Entry {
        std::string key;
        X509* certificate = nullptr;
        std::uint64_t lastUse = 0;
    };

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::uint64_t m_clock = 0;
    std::uint64_t m_decodings = 0;
};
