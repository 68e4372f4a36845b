/*
 * Brings up the cryptographic platforms and XML libraries the signing code runs on, and searches
 * the platforms for certificates. The first call of instance() runs the constructor, which loads
 * the trust lists, registers the platforms under their store numbers, builds the data signature
 * verifier on platform 1 and then initialises the XML libraries. The destructor shuts those
 * libraries down in reverse order. Platform lookups pass through to the registry in Crypto, which
 * FindCertificate walks. startNssOnFirstUse has to be called before the first instance() to have
 * an effect.
 */
#include "signing/BrevantaLib.h"

#include <openssl/crypto.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <xalanc/Include/XalanMemoryManagement.hpp>
#include <xalanc/XPath/XPathEvaluator.hpp>
#include <xalanc/XalanDOM/XalanDOMException.hpp>
#include <xalanc/XalanTransformer/XalanTransformer.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "base/LogFormat.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/NSSManager.h"
#include "crypto/Platform.h"
#include "crypto/PlatformCAPI.h"
#include "crypto/PlatformNSS.h"
#include "crypto/PlatformRegistry.h"
#include "signing/CachingCryptoProvider.h"
#include "signing/CertificateInfo.h"
#include "signing/CertificateInfoSearchKey.h"
#include "signing/DataSignatureVerifier.h"
#include "signing/SigningResult.h"
#include "signing/TrustLists.h"

namespace {

std::string nowText()
{
    const std::time_t now = std::time(nullptr);
    // ctime_r requires room for at least 26 characters.
    char buffer[64];
    // ctime's form, line feed included.
    return ctime_r(&now, buffer) ? std::string(buffer) : std::string("\n");
}

// Failures are logged here and leave as std::exception types. XMLException is not derived from
// std::exception, so it is replaced by a runtime_error, while standard exceptions are rethrown
// unchanged.
void initialiseXerces()
{
    try {
        xercesc::XMLPlatformUtils::Initialize("en_US");
    } catch (const xercesc::XMLException&) {
        logDebugFormat("XMLException while initializing XMLPlatformUtils");
        throw std::runtime_error("Error while initializing XMLPlatformUtils: xmlexception");
    } catch (const std::exception& e) {
        logDebugFormat("Error while initializing XMLPlatformUtils: %s", e.what());
        throw;
    } catch (...) {
        logDebugFormat("Error while initializing XMLPlatformUtils: unknown error");
        throw std::runtime_error("Error while initializing XMLPlatformUtils: unknown error");
    }
}

void initialiseXPathEvaluator()
{
    try {
        xalanc::XPathEvaluator::initialize(xalanc::XalanMemMgrs::getDefault());
    } catch (const xalanc::XalanDOMException& e) {
        // The numeric code goes to the log alone; the exception thrown next carries a fixed text.
        logDebugFormat("Error while initializing XPathEvaluator: %u", static_cast<unsigned>(e.getExceptionCode()));
        throw std::runtime_error("Error while initializing XPathEvaluator: xalan dom exception");
    } catch (const std::exception& e) {
        logDebugFormat("Error while initializing XPathEvaluator: %s", e.what());
        throw;
    } catch (...) {
        logDebugFormat("Error while initializing XPathEvaluator: unknown error");
        throw std::runtime_error("Error while initializing XPathEvaluator: unknown error");
    }
}

void initialiseXalanTransformer()
{
    try {
        xalanc::XalanTransformer::initialize(xalanc::XalanMemMgrs::getDefault());
    } catch (const std::exception& e) {
        logDebugFormat("Error while initializing XalanTransformer: %s", e.what());
        throw;
    } catch (...) {
        logDebugFormat("Error while initializing XalanTransformer: unknown error");
        throw std::runtime_error("Error while initializing XalanTransformer: unknown error");
    }
}

// Read by the constructor to choose how NSS is registered; a later change does not alter the
// platform already registered.
std::atomic<bool> nssOnFirstUse{false};

void initialiseXSec()
{
    try {
        // The library takes over the provider and deletes it in Terminate, so nothing here keeps
        // or frees the pointer.
        XSECPlatformUtils::Initialise(new CachingCryptoProvider);
    } catch (const XSECException&) {
        logDebugFormat("XMLException while initializing XSECPlatformUtils");
        throw std::runtime_error("Error while initializing XSECPlatformUtils: XSECException");
    } catch (const std::exception& e) {
        logDebugFormat("Error while initializing XSECPlatformUtils: %s", e.what());
        throw;
    } catch (...) {
        logDebugFormat("Error while initializing XSECPlatformUtils: unknown error");
        throw std::runtime_error("Error while initializing XSECPlatformUtils: unknown error");
    }
}

}  // namespace

BrevantaLib::BrevantaLib()
{
    logDebugFormat(" *** Starting new instance at %s", nowText().c_str());

    // The time-stamp client looks digests up by name and errors are logged with their texts:
    // OpenSSL loads the name tables at the first lookup by name and the error texts at the
    // first error it describes, so a request that needs neither does not wait for them.
    OPENSSL_init_crypto(0, nullptr);

    loadTrustedSignByHashCertificates();
    loadDefaultTsaHosts();
    loadAllowedReferenceSources();

    logDebugFormat("Loading platform PlatformNSS");
    // With the flag set, the platform is registered without calling StartUp here. Otherwise
    // StartUp runs now, and when it returns false nothing is registered under number 3 and
    // construction goes on without NSS.
    if (nssOnFirstUse)
        registerPlatform(3, new Crypto::PlatformNSS(true));
    else if (NSSManager::StartUp())
        registerPlatform(3, new Crypto::PlatformNSS());

    logDebugFormat("Loading platform PlatformCAPI");
    registerPlatform(1, new Crypto::PlatformCAPI());
    // Has to follow the registration above, because the verifier is built on platform 1.
    dataSignatureVerifier = DataSignatureVerifier::fromSettings(platform(1));

    // Xerces comes first because Xalan and the XML security library are built on it. An exception
    // from one of these steps leaves the constructor, and the next instance() call runs the whole
    // sequence again.
    initialiseXerces();
    initialiseXPathEvaluator();
    initialiseXalanTransformer();
    initialiseXSec();
}

BrevantaLib::~BrevantaLib()
{
    logDebugFormat(" *** Ending instance at %s", nowText().c_str());
    // Each shutdown has its own try block, so a failure in one does not skip the rest. An
    // exception escaping a destructor would end the program.
    try {
        XSECPlatformUtils::Terminate();
    } catch (...) {
    }
    try {
        xalanc::XalanTransformer::terminate();
    } catch (...) {
    }
    try {
        xalanc::XPathEvaluator::terminate();
    } catch (...) {
    }
    try {
        xercesc::XMLPlatformUtils::Terminate();
    } catch (...) {
    }
}

void BrevantaLib::startNssOnFirstUse()
{
    nssOnFirstUse = true;
}

// Initialisation of a local static is thread-safe: threads arriving during the first call wait
// until the constructor has finished.
BrevantaLib& BrevantaLib::instance()
{
    // A throwing constructor leaves the static unconstructed: the next call tries again.
    static BrevantaLib lib;
    return lib;
}

bool BrevantaLib::VerifyDataSignature(const std::string& data, const std::string& signatureBase64) const
{
    // Without a verifier the answer is false, which a caller cannot tell from a signature that
    // failed to verify.
    return dataSignatureVerifier &&
           dataSignatureVerifier->verify(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                         signatureBase64.data(), signatureBase64.size());
}

Crypto::Platform* BrevantaLib::platform(int storeNumber)
{
    return Crypto::registeredPlatform(storeNumber);
}

const std::map<int, Crypto::Platform*>& BrevantaLib::registry()
{
    return Crypto::registeredPlatforms();
}

Crypto::Platform* BrevantaLib::defaultPlatform()
{
    return Crypto::defaultPlatform();
}

void BrevantaLib::registerPlatform(int storeNumber, Crypto::Platform* platform)
{
    Crypto::registerPlatform(storeNumber, platform);
}

void BrevantaLib::UpdatePKCS11Modules(const std::map<std::string, std::string>& modules)
{
    // The cast gives null when platform 3 is absent or of another type. In that case, or when the
    // platform has no manager, the module list is ignored without an error.
    auto* nssPlatform = dynamic_cast<Crypto::PlatformNSS*>(platform(3));
    if (NSSManager* nss = nssPlatform ? nssPlatform->manager() : nullptr)
        nss->UpdatePKCS11Modules(modules);
}

// Returns the first match in ascending store number, so platform 1 is searched before platform 3.
// On success the caller receives the certificate and also owns the open store handed back through
// store; with no match both are null.
Crypto::Certificate* BrevantaLib::FindCertificate(const CertificateInfo& filter, int storeType, bool issuerOrder,
                                                  Crypto::CertStore*& store)
{
    store = nullptr;
    CertificateSearchKey key;
    toSearchKey(filter, key);
    for (const auto& [number, platform] : Crypto::registeredPlatforms()) {
        // A certStore of 0 searches all platforms, while 3, for example, skips every platform but
        // number 3.
        if (filter.certStore != 0 && filter.certStore != number)
            continue;
        std::unique_ptr<Crypto::CertStore> candidate(platform->CreateCertStore());
        // A platform that gives no store, or whose store does not open, is passed over and the
        // search goes on.
        if (!candidate || !candidate->Open(storeType))
            continue;
        candidate->checkValidity = false;
        if (Crypto::Certificate* found = candidate->Find(key, issuerOrder)) {
            // Without release() the unique_ptr would delete the store on return and leave the
            // caller a dangling pointer. Stores without a match are deleted at the end of their
            // loop pass.
            store = candidate.release();
            return found;
        }
    }
    return nullptr;
}
