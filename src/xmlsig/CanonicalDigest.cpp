/*
 * Computes a reference's digest with OpenSSL straight from canonical output, without first
 * collecting the text. compute maps the digest and canonicalization URIs to a hash and a
 * canonicalizer, then hands the caller's writer a sink that feeds the hash. An unknown URI, a
 * refused budget charge or a failed write or hash step gives an empty vector, which no SHA digest
 * can be.
 */
#include "xmlsig/CanonicalDigest.h"

#include <openssl/evp.h>

#include <memory>
#include <xercesc/util/XMLString.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGTransformC14n.hpp>

#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlWorkBudget.h"

using namespace xercesc;

namespace {

const EVP_MD* digestFor(const XMLCh* uri)
{
    struct Method {
        // The address of the library's string pointer, not its value, so the string is read when
        // URIs are compared and not fixed when the table is built.
        const XMLCh* const* uri;
        const EVP_MD* (*md)();
    };
    static const Method methods[] = {
        {&DSIGConstants::s_unicodeStrURISHA1, EVP_sha1},     {&DSIGConstants::s_unicodeStrURISHA224, EVP_sha224},
        {&DSIGConstants::s_unicodeStrURISHA256, EVP_sha256}, {&DSIGConstants::s_unicodeStrURISHA384, EVP_sha384},
        {&DSIGConstants::s_unicodeStrURISHA512, EVP_sha512},
    };
    for (const Method& method : methods)
        if (uri && XMLString::equals(uri, *method.uri))
            return method.md();
    return nullptr;
}

}  // namespace

bool CanonicalDigest::methodFor(const DSIGTransformC14n* canonicalization, DocumentCanonicalizer::Method& method,
                                std::string& prefixes)
{
    // Set first so that both outputs are defined on every return, false included.
    method = DocumentCanonicalizer::Method::Inclusive;
    prefixes.clear();
    if (!canonicalization)
        return true;
    const XMLCh* uri = canonicalization->getCanonicalizationMethod();
    if (XMLString::equals(uri, DSIGConstants::s_unicodeStrURIC14N_NOC) ||
        XMLString::equals(uri, DSIGConstants::s_unicodeStrURIC14N_COM))
        return true;
    if (XMLString::equals(uri, DSIGConstants::s_unicodeStrURIEXC_C14N_NOC) ||
        XMLString::equals(uri, DSIGConstants::s_unicodeStrURIEXC_C14N_COM)) {
        method = DocumentCanonicalizer::Method::Exclusive;
        prefixes = utf8Text(canonicalization->getPrefixList());
        return true;
    }
    // C14N 1.1, for one, ends here, and compute then returns empty.
    return false;
}

std::vector<XMLByte> CanonicalDigest::compute(const XMLCh* digestUri, const DSIGTransformC14n* canonicalization,
                                              const Writer& write)
{
    DocumentCanonicalizer::Method method;
    std::string prefixes;
    const EVP_MD* md = digestFor(digestUri);
    if (!md || !methodFor(canonicalization, method, prefixes))
        return {};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        return {};
    bool hashed = true;
    // The bytes count against the request's work budget as they are written.
    const DocumentCanonicalizer::Sink sink = [&](const char* bytes, std::size_t length) {
        // Once a charge or an update fails, hashed stays false and later pieces are neither
        // charged nor hashed. The sink returns nothing, so the failure is acted on only after the
        // writer returns.
        hashed = hashed && XmlWorkBudget::chargeCurrent(XmlWorkBudget::Work::BytesDigested, length) &&
                 EVP_DigestUpdate(context.get(), bytes, length) == 1;
    };
    DocumentCanonicalizer canonicalizer(method, prefixes);
    if (!write(canonicalizer, sink) || !hashed)
        return {};
    std::vector<XMLByte> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return {};
    // The buffer has room for the largest digest; SHA-256, for example, sets length to 32 and the
    // rest is cut off.
    digest.resize(length);
    return digest;
}
