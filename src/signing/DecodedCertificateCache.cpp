#include "signing/DecodedCertificateCache.h"

#include <algorithm>

namespace {

// Enough for the signers and time-stamping authorities a deployment sees from one day to the
// next; a certificate is about a kilobyte of text and its decoded form a few more.
constexpr std::size_t sharedCapacity = 64;

}  // namespace

DecodedCertificateCache::DecodedCertificateCache(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

DecodedCertificateCache::~DecodedCertificateCache()
{
    for (Entry& entry : m_entries)
        X509_free(entry.certificate);
}

X509* DecodedCertificateCache::decode(const unsigned char* der, std::size_t length)
{
    if (der == nullptr || length == 0 || length > static_cast<std::size_t>(INT32_MAX))
        return nullptr;
    return find(std::string(reinterpret_cast<const char*>(der), length), [&]() {
        const unsigned char* cursor = der;
        return d2i_X509(nullptr, &cursor, static_cast<long>(length));
    });
}

X509* DecodedCertificateCache::find(const std::string& key, const std::function<X509*()>& decoder)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Entry& entry : m_entries)
            if (entry.key == key) {
                entry.lastUse = ++m_clock;
                X509_up_ref(entry.certificate);
                return entry.certificate;
            }
    }
    // Decoded outside the lock: two threads may decode the same bytes at once, and the
    // second simply keeps its own.
    X509* certificate = decoder();
    if (certificate == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_decodings;
    const bool present =
        std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.key == key; });
    if (!present) {
        if (m_entries.size() >= m_capacity) {
            auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                           [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
            X509_free(oldest->certificate);
            m_entries.erase(oldest);
        }
        X509_up_ref(certificate);
        m_entries.push_back({key, certificate, ++m_clock});
    }
    return certificate;
}

DecodedCertificateCache& DecodedCertificateCache::shared()
{
    static DecodedCertificateCache* cache = new DecodedCertificateCache(sharedCapacity);
    return *cache;
}

std::size_t DecodedCertificateCache::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

std::uint64_t DecodedCertificateCache::decodings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decodings;
}
