/*
 * Stands in for an RSA private key whose material is not in this process. The XML security library
 * calls it like any key; privateDecrypt packs the call into a question, sends it through
 * ParentQuestions and copies the answer into the library's buffer. Signing, verifying, encrypting
 * and loading key numbers all end in the same exception.
 */
#include "ParentHeldKey.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <xsec/enc/XSECCryptoException.hpp>

#include "ParentQuestions.h"
#include "platform/openssl/OpenSsl.h"

namespace {

// Spelled out character by character because XMLCh is Xerces's UTF-16 unit, not char; the closing
// 0 ends the string.
const XMLCh providerName[] = {'P', 'a', 'r', 'e', 'n', 't', 0};

// An algorithm URI as text (they are ASCII); empty for none.
std::string uriText(const XMLCh* uri)
{
    std::string text;
    // A null pointer and an empty string both give empty text. The cast keeps one byte for each
    // unit, which is exact for ASCII only.
    for (; uri && *uri; ++uri)
        text += static_cast<char>(*uri);
    return text;
}

// Being noreturn, it lets the overrides with a result end here without a return statement.
[[noreturn]] void notOffered()
{
    throw XSECCryptoException(XSECCryptoException::RSAError, "The parent's key only decrypts encrypted keys");
}

}  // namespace

const XMLCh* ParentHeldKey::getProviderName() const
{
    return providerName;
}

bool ParentHeldKey::verifySHA1PKCS1Base64Signature(const unsigned char*, unsigned int, const char*, unsigned int,
                                                   XSECCryptoHash::HashType) const
{
    notOffered();
}

unsigned int ParentHeldKey::signSHA1PKCS1Base64Signature(unsigned char*, unsigned int, char*, unsigned int,
                                                         XSECCryptoHash::HashType) const
{
    notOffered();
}

unsigned int ParentHeldKey::privateDecrypt(const unsigned char* inBuf, unsigned char* plainBuf, unsigned int inLength,
                                           unsigned int maxOutLength, PaddingType padding, const XMLCh* hashURI,
                                           const XMLCh* mgfURI, unsigned char* params, unsigned int paramsLen) const
{
    XmlWorkerQuestion question;
    question.kind = XmlWorkerQuestion::Kind::Unwrap;
    question.key = number;
    // The length is passed along because encrypted bytes may contain zeros, at which a plain C
    // string would end.
    question.cipher.assign(reinterpret_cast<const char*>(inBuf), inLength);
    question.padding = padding;
    question.hashUri = uriText(hashURI);
    question.mgfUri = uriText(mgfURI);
    if (params && paramsLen > 0)
        question.parameters.assign(reinterpret_cast<const char*>(params), paramsLen);
    XmlWorkerReply reply;
    const bool done = ParentQuestions::ask(question, reply);
    // Bound before the check below, so the decrypted key is wiped from the reply on the throwing
    // path as well as after the copy.
    const Platform::OpenSsl::CleanseOnExit wipe(reply.plain);
    // The size is checked before the copy: with room for 256 bytes, a reply of 257 throws and
    // plainBuf stays untouched. A failed question and an oversized reply give the same message.
    if (!done || reply.plain.size() > maxOutLength)
        throw XSECCryptoException(XSECCryptoException::RSAError, "The encrypted key did not decrypt");
    std::memcpy(plainBuf, reply.plain.data(), reply.plain.size());
    return static_cast<unsigned int>(reply.plain.size());
}

unsigned int ParentHeldKey::publicEncrypt(const unsigned char*, unsigned char*, unsigned int, unsigned int, PaddingType,
                                          const XMLCh*, const XMLCh*, unsigned char*, unsigned int) const
{
    notOffered();
}

void ParentHeldKey::loadPublicModulusBase64BigNums(const char*, unsigned int)
{
    notOffered();
}

void ParentHeldKey::loadPublicExponentBase64BigNums(const char*, unsigned int)
{
    notOffered();
}
