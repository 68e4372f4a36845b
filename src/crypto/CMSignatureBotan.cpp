/*
 * Builds and checks detached CMS SignedData with Botan's DER encoder and BER decoder. For signing,
 * SetSigner and InitSign prepare a content hash, FeedContent fills it, and Sign puts the digest
 * into signed attributes, has the signer sign their hash and encodes the result. AddTimeStampToken
 * encodes the same signature again with a token added, from the state Sign left. For checking,
 * Load reads the structure, picks the signer's certificate and prepares the hash, FeedContent
 * fills it, and Verify compares the digest and checks the signature.
 */
#include "crypto/CMSignatureBotan.h"

#include <botan/ber_dec.h>
#include <botan/bigint.h>
#include <botan/der_enc.h>
#include <botan/ecdsa.h>
#include <botan/oids.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/LogFormat.h"
#include "crypto/BigIntegerUtils.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/CryptoException.h"
#include "crypto/Hash.h"
#include "crypto/Platform.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

namespace {

const char* const oidSignedData = "1.2.840.113549.1.7.2";
// Used twice when signing, as the type of the encapsulated content and as the value of the
// content-type attribute; CMS requires the two to agree.
const char* const oidData = "1.2.840.113549.1.7.1";
const char* const oidContentType = "1.2.840.113549.1.9.3";
const char* const oidMessageDigest = "1.2.840.113549.1.9.4";
const char* const oidSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
const char* const oidTimeStampToken = "1.2.840.113549.1.9.16.2.14";

// Hash types by the names Botan gives digest algorithms. SHA-224 has no type of its own: it
// is read as type 3, whose hashes are SHA-1.
const struct {
    // Load looks for this as a part of the algorithm's name and takes the first entry that fits.
    const char* name;
    HashType type;
} digestNames[] = {{"MD5", HashMD5},        {"SHA-160", HashSHA1},   {"SHA-224", HashSHA1Alt},
                   {"SHA-256", HashSHA256}, {"SHA-384", HashSHA384}, {"SHA-512", HashSHA512}};

// The issuer Name and the serial number of a DER certificate, read from its TBSCertificate
// without decoding the rest.
struct IssuerSerial {
    std::vector<uint8_t> issuer;  // DER of the Name
    Botan::BigInt serial;
};

// Reads the fields in the fixed order of a TBSCertificate: optional version, serial number,
// signature algorithm, issuer. A field of another type where the serial number or issuer belongs
// raises a Botan exception, which the callers catch.
IssuerSerial issuerSerialOf(const std::vector<uint8_t>& der)
{
    IssuerSerial result;
    Botan::BER_Decoder certificate(der);
    Botan::BER_Decoder tbs = certificate.start_cons(Botan::SEQUENCE).start_cons(Botan::SEQUENCE);
    Botan::BER_Object object = tbs.get_next_object();
    // The version is tagged [0] and is left out in version 1 certificates, where the first object
    // is already the serial number.
    if (object.is_a(0, Botan::ASN1_Tag(Botan::CONTEXT_SPECIFIC | Botan::CONSTRUCTED)))
        object = tbs.get_next_object();
    object.assert_is_a(Botan::INTEGER, Botan::UNIVERSAL, "serial number");
    // The object has already been taken from the decoder, so its contents are wrapped in an
    // INTEGER header again for the BigInt decoder to read.
    Botan::BER_Decoder(Botan::DER_Encoder()
                           .add_object(Botan::INTEGER, Botan::UNIVERSAL, object.bits(), object.length())
                           .get_contents_unlocked())
        .decode(result.serial);
    tbs.get_next_object();  // signature algorithm
    Botan::BER_Object issuer = tbs.get_next_object();
    issuer.assert_is_a(Botan::SEQUENCE, Botan::CONSTRUCTED, "issuer");
    // Only the header is written anew around the original content bytes. Decoding the Name and
    // encoding it again could change its string types, and the SignerInfo would no longer carry
    // the certificate's own bytes.
    result.issuer = Botan::DER_Encoder()
                        .add_object(issuer.type(), issuer.get_class(), issuer.bits(), issuer.length())
                        .get_contents_unlocked();
    return result;
}

}  // namespace

// No hash is made here; SetSigner, InitSign or Load creates it, and FeedContent needs one of them
// first.
CMSignatureBotan::CMSignatureBotan(Platform* platform, int hashType, bool pades)
    : platform(platform), pades(pades), hashType(hashType)
{
}

CMSignatureBotan::~CMSignatureBotan()
{
    delete contentHash;
}

void CMSignatureBotan::SetSigner(Certificate* certificate)
{
    signer = certificate;
    delete contentHash;
    // The hash comes from the signer's platform. Without a signer or platform it is null, and
    // FeedContent and Sign then return false. Replacing it drops any content fed before.
    contentHash = (signer && signer->getPlatform()) ? signer->getPlatform()->CreateHash(hashType) : nullptr;
}

void CMSignatureBotan::AddCertificate(Certificate* certificate)
{
    if (certificate == nullptr)
        return;
    std::vector<unsigned char> der;
    certificate->GetEncoded(der);
    // Parsing rejects bytes that are no certificate with an exception before they enter the list.
    // The signer's certificate need not be added: encodeContentInfo appends it itself, so adding
    // it here would put it in twice.
    certificates.push_back(Botan::X509_Certificate(der).BER_encode());
}

int CMSignatureBotan::GetSignatureSize(int, int)
{
    // A fixed reserve that does not depend on the certificates or the key. Sign compares the real
    // length with the buffer's room: an encoding of 4097 bytes does not fit 4096 and makes it
    // return false.
    return 4096;
}

bool CMSignatureBotan::InitSign()
{
    // Starting with a new hash lets one object sign again without content left from an earlier
    // run.
    delete contentHash;
    contentHash = (signer && signer->getPlatform()) ? signer->getPlatform()->CreateHash(hashType) : nullptr;
    return true;
}

bool CMSignatureBotan::FeedContent(const unsigned char* data, int length, bool)
{
    if (contentHash == nullptr)
        return false;
    // An empty piece counts as success and leaves the hash as it is, so data may be null when
    // length is 0.
    if (length > 0)
        contentHash->Update(data, length);
    return true;
}

// Builds the attributes the signature covers: the content type, the signing certificate's hash and
// the content's digest. The result starts with the SET tag 0x31, which Sign relies on when it
// hashes it and then replaces the tag.
std::vector<unsigned char> CMSignatureBotan::signedAttributes(const std::vector<unsigned char>& digest) const
{
    const std::vector<unsigned char> certHash = signer->GetSHA256Hash();
    const std::vector<uint8_t> contentType = Botan::DER_Encoder().encode(Botan::OID(oidData)).get_contents_unlocked();
    // The three sequences are the SigningCertificateV2, its list of certificates and the one entry
    // in it. The entry names no hash algorithm because SHA-256 is the default, which DER leaves
    // out; a hash of another kind would need its identifier here.
    const std::vector<uint8_t> signingCertificate = Botan::DER_Encoder()
                                                        .start_cons(Botan::SEQUENCE)
                                                        .start_cons(Botan::SEQUENCE)
                                                        .start_cons(Botan::SEQUENCE)
                                                        .encode(certHash, Botan::OCTET_STRING)
                                                        .end_cons()
                                                        .end_cons()
                                                        .end_cons()
                                                        .get_contents_unlocked();
    const std::vector<uint8_t> digestValue =
        Botan::DER_Encoder().encode(digest, Botan::OCTET_STRING).get_contents_unlocked();
    // The codec sorts the members of a SET into DER order.
    return Botan::DER_Encoder()
        .start_cons(Botan::SET)
        .encode(Botan::Attribute(Botan::OID(oidContentType), contentType))
        .encode(Botan::Attribute(Botan::OID(oidSigningCertificateV2), signingCertificate))
        .encode(Botan::Attribute(Botan::OID(oidMessageDigest), digestValue))
        .end_cons()
        .get_contents_unlocked();
}

// Needs a signer and a hash, so SetSigner must have run. Returns false without touching the buffer
// when signing fails or the result does not fit, while a failure to encode the SignedData comes as
// an Exception from encodeContentInfo.
bool CMSignatureBotan::Sign(unsigned char* buffer, unsigned int* size)
{
    if (signer == nullptr || contentHash == nullptr || buffer == nullptr || size == nullptr)
        return false;
    const std::vector<unsigned char> digest = contentHash->GetData();
    if (digest.empty())
        return false;
    try {
        encodedAttributes = signedAttributes(digest);
    } catch (const Botan::Exception&) {
        return false;
    }
    // The signature covers the attributes, not the content itself; the content is bound to it
    // through the message digest among them.
    std::unique_ptr<Hash> attributesHash(signer->getPlatform()->CreateHash(hashType));
    attributesHash->Update(encodedAttributes.data(), int(encodedAttributes.size()));
    signatureValue = signer->SignHash(attributesHash.get());
    // A failed signature is a failed Sign, never an empty value in the SignedData.
    if (signatureValue.empty()) {
        logDebugFormat("CMSignatureBotan: signing failed");
        return false;
    }
    // ECDSA values come as r||s; the SignerInfo carries their DER.
    if (signer->GetKeyAlgorithm() == KeyAlgorithmECDSA) {
        signatureValue = ::Platform::OpenSsl::ecdsaRawToDer(signatureValue);
        if (signatureValue.empty())
            return false;
    }
    // Inside the SignerInfo the attributes are tagged [0] in place of SET, but CMS has the
    // signature cover the SET form. So the tag changes from 0x31 to 0xA0 only after hashing; both
    // are one byte, and the length that follows stays right.
    encodedAttributes[0] = 0xA0;
    const std::vector<unsigned char> encoded = encodeContentInfo({});
    if (encoded.size() > *size)
        return false;
    std::memcpy(buffer, encoded.data(), encoded.size());
    *size = static_cast<unsigned int>(encoded.size());
    return true;
}

// Encodes the whole ContentInfo from the signer, encodedAttributes and signatureValue, so Sign
// must have set these first. It changes no state, which lets it run again with a token for the
// same signature. An empty token leaves the unsigned attributes out.
std::vector<unsigned char> CMSignatureBotan::encodeContentInfo(const std::vector<unsigned char>& token) const
{
    try {
        const HashAlgorithm& algorithm = hashAlgorithm(hashType);
        const int keyAlgorithm = signer->GetKeyAlgorithm();
        // A key that is neither RSA nor DSA is treated as ECDSA.
        const char* signatureOid = keyAlgorithm == KeyAlgorithmRSA   ? algorithm.rsaOid
                                   : keyAlgorithm == KeyAlgorithmDSA ? algorithm.dsaOid
                                                                     : algorithm.ecdsaOid;
        // A null identifier means the hash has none for this kind of key. The handler below turns
        // the exception into a Crypto exception.
        if (signatureOid == nullptr)
            throw Botan::Lookup_Error("No object identifier found for unknown");

        const Botan::AlgorithmIdentifier digestAlgorithm(Botan::OID(algorithm.oid),
                                                         Botan::AlgorithmIdentifier::USE_NULL_PARAM);
        // RSA signature algorithms carry NULL parameters, DSA and ECDSA ones none.
        const Botan::AlgorithmIdentifier signatureAlgorithm(
            Botan::OID(signatureOid), keyAlgorithm == KeyAlgorithmRSA ? Botan::AlgorithmIdentifier::USE_NULL_PARAM
                                                                      : Botan::AlgorithmIdentifier::USE_EMPTY_PARAM);

        // Certificates: the added ones in their order, then the signer's; not sorted.
        std::vector<uint8_t> certs;
        for (const auto& der : certificates)
            certs.insert(certs.end(), der.begin(), der.end());
        std::vector<unsigned char> signerDer;
        signer->GetEncoded(signerDer);
        certs.insert(certs.end(), signerDer.begin(), signerDer.end());
        // The issuer Name exactly as the certificate encodes it, and the serial number.
        const std::vector<uint8_t> issuer = issuerSerialOf(signerDer).issuer;
        const Botan::BigInt serial(BigIntegerToString(signer->GetSerialNumber()));

        Botan::DER_Encoder signerInfo;
        // Version 1 goes with a signer named by issuer and serial number, as here; CMS uses
        // version 3 for one named by key identifier.
        signerInfo.start_cons(Botan::SEQUENCE)
            .encode(size_t(1))
            .start_cons(Botan::SEQUENCE)
            .raw_bytes(issuer)
            .encode(serial)
            .end_cons()
            .encode(digestAlgorithm)
            .raw_bytes(encodedAttributes)
            .encode(signatureAlgorithm)
            .encode(signatureValue, Botan::OCTET_STRING);
        if (!token.empty()) {
            const std::vector<uint8_t> attribute = Botan::DER_Encoder()
                                                       .encode(Botan::Attribute(Botan::OID(oidTimeStampToken), token))
                                                       .get_contents_unlocked();
            // Unsigned attributes take the tag [1] in place of SET. The set has a single member,
            // so there is nothing to sort.
            signerInfo.add_object(Botan::ASN1_Tag(1), Botan::ASN1_Tag(Botan::CONTEXT_SPECIFIC | Botan::CONSTRUCTED),
                                  attribute);
        }
        signerInfo.end_cons();

        Botan::DER_Encoder signedData;
        // The encapsulated content holds its type alone, with no content after it, which makes the
        // signature detached. The certificates follow under [0], also in place of a SET tag.
        signedData.start_cons(Botan::SEQUENCE)
            .encode(size_t(1))
            .start_cons(Botan::SET)
            .encode(digestAlgorithm)
            .end_cons()
            .start_cons(Botan::SEQUENCE)
            .encode(Botan::OID(oidData))
            .end_cons()
            .add_object(Botan::ASN1_Tag(0), Botan::ASN1_Tag(Botan::CONTEXT_SPECIFIC | Botan::CONSTRUCTED), certs)
            .start_cons(Botan::SET)
            .raw_bytes(signerInfo.get_contents_unlocked())
            .end_cons()
            .end_cons();

        return Botan::DER_Encoder()
            .start_cons(Botan::SEQUENCE)
            .encode(Botan::OID(oidSignedData))
            .start_explicit(0)
            .raw_bytes(signedData.get_contents_unlocked())
            .end_explicit()
            .end_cons()
            .get_contents_unlocked();
    } catch (const Botan::Exception& e) {
        throw Exception(0, std::string("CMSignatureBotan : ") + e.what());
    }
}

std::vector<unsigned char> CMSignatureBotan::AddTimeStampToken(const std::vector<unsigned char>& token)
{
    if (signer == nullptr)
        return {};
    // Unsigned attributes are not covered by the signature, so the value made by Sign stays valid
    // with the token added.
    return encodeContentInfo(token);
}

bool CMSignatureBotan::Load(const unsigned char* data, int length, bool)
{
    // The old signer goes first, so that a Load that fails leaves no signer of an earlier document
    // behind.
    ownedSigner.reset();
    signer = nullptr;
    // 0x30 is the tag of a SEQUENCE, with which a ContentInfo starts.
    if (data == nullptr || length <= 0 || data[0] != 0x30)
        return false;

    // Declared outside the try block because the search for the signer's certificate below
    // compares with it.
    Botan::X509_DN signerIssuer;
    try {
        certificates.clear();
        loadedAttributes.clear();
        messageDigest.clear();
        Botan::BER_Decoder top(data, size_t(length));
        Botan::BER_Decoder contentInfo = top.start_cons(Botan::SEQUENCE);
        Botan::OID type;
        contentInfo.decode(type);
        if (type != Botan::OID(oidSignedData))
            return false;
        Botan::BER_Object content = contentInfo.get_next_object();
        Botan::BER_Decoder signedData =
            Botan::BER_Decoder(content.bits(), content.length()).start_cons(Botan::SEQUENCE);

        size_t version = 0;
        signedData.decode(version);
        Botan::BER_Decoder digestAlgorithms = signedData.start_cons(Botan::SET);
        while (digestAlgorithms.more_items()) {
            Botan::AlgorithmIdentifier algorithm;
            digestAlgorithms.decode(algorithm);
            // An identifier Botan does not know gives an empty name, which contains none of the
            // table's names, so hashType stays 0.
            const std::string name = Botan::OIDS::oid2str_or_empty(algorithm.get_oid());
            hashType = 0;  // unknown: its hashes are SHA-1
            for (const auto& digest : digestNames) {
                if (name.find(digest.name) != std::string::npos) {
                    hashType = digest.type;
                    break;
                }
            }
        }
        digestAlgorithms.end_cons();

        Botan::BER_Decoder encapContentInfo = signedData.start_cons(Botan::SEQUENCE);
        Botan::OID contentType;
        encapContentInfo.decode(contentType);
        // The content comes through FeedContent, so whatever follows the type is skipped; end_cons
        // would throw if bytes remained.
        encapContentInfo.discard_remaining();
        encapContentInfo.end_cons();

        Botan::BER_Object certificateSet = signedData.get_next_object();
        Botan::BER_Decoder certificateDecoder(certificateSet.bits(), certificateSet.length());
        while (certificateDecoder.more_items()) {
            Botan::BER_Object certificate = certificateDecoder.get_next_object();
            certificate.assert_is_a(Botan::SEQUENCE, Botan::CONSTRUCTED, "certificate");
            // get_next_object takes the tag and length off, so they are put back to keep each
            // entry a complete certificate.
            certificates.push_back(
                Botan::DER_Encoder()
                    .add_object(certificate.type(), certificate.get_class(), certificate.bits(), certificate.length())
                    .get_contents_unlocked());
        }

        Botan::BER_Decoder signerInfos = signedData.start_cons(Botan::SET);
        Botan::BER_Decoder signerInfo = signerInfos.start_cons(Botan::SEQUENCE);
        signerInfo.decode(version);
        Botan::BigInt serial;
        // A signer named by key identifier is no SEQUENCE here, so decoding throws and Load
        // returns false.
        signerInfo.start_cons(Botan::SEQUENCE).decode(signerIssuer).decode(serial).end_cons();
        // Kept as the bytes of the number, the form in which each certificate's serial number is
        // compared below.
        signerSerial = Botan::BigInt::encode(serial);
        Botan::AlgorithmIdentifier digestAlgorithm;
        signerInfo.decode(digestAlgorithm);
        Botan::BER_Object next = signerInfo.get_next_object();
        if (next.is_a(0, Botan::ASN1_Tag(Botan::CONTEXT_SPECIFIC | Botan::CONSTRUCTED))) {
            Botan::BER_Decoder attributes(next.bits(), next.length());
            while (attributes.more_items()) {
                Botan::Attribute attribute;
                attributes.decode(attribute);
                if (attribute.get_oid() == Botan::OID(oidMessageDigest)) {
                    std::vector<uint8_t> value;
                    Botan::BER_Decoder(attribute.get_parameters()).decode(value, Botan::OCTET_STRING);
                    messageDigest = value;
                }
                // Every attribute is kept, known or not, because Verify has to encode the full set
                // again to get the bytes that were signed.
                loadedAttributes.push_back(attribute);
            }
        } else {
            // Signed attributes are optional. Without them this object is already the signature
            // algorithm, and it goes back for the decode that follows.
            signerInfo.push_back(next);
        }
        Botan::AlgorithmIdentifier signatureAlgorithm;
        signerInfo.decode(signatureAlgorithm);
        std::vector<uint8_t> signature;
        signerInfo.decode(signature, Botan::OCTET_STRING);
        signatureValue = signature;
        // Skips the unsigned attributes, such as a time stamp token.
        signerInfo.discard_remaining();
        signerInfo.end_cons();
        // Throws when a second SignerInfo follows, so a document with several signers is not
        // loaded.
        signerInfos.verify_end();
    } catch (const Botan::Exception&) {
        return false;
    }

    // The signer: the certificate with the SignerInfo's issuer and serial number.
    try {
        for (const auto& der : certificates) {
            const IssuerSerial is = issuerSerialOf(der);
            Botan::X509_DN issuer;
            Botan::BER_Decoder(is.issuer).decode(issuer);
            // Both must match, as a serial number is unique only within its issuer. The names are
            // compared decoded rather than byte by byte.
            if (Botan::BigInt::encode(is.serial) != signerSerial || !(issuer == signerIssuer))
                continue;
            // The first match stays the signer; further copies of the certificate are logged and
            // passed over.
            if (signer != nullptr) {
                logDebugFormat("CMSignatureBotan: attempt to create duplicate signer cert!");
                continue;
            }
            // ownedSigner keeps the certificate alive, and signer only points to it.
            ownedSigner.reset(platform->CreateCertificate(der.data(), int(der.size())));
            signer = ownedSigner.get();
        }
    } catch (const Botan::Exception&) {
        return false;
    }
    if (signer == nullptr) {
        logDebugFormat("CMSignatureBotan: could not load signer certificate!");
        // Here the structure was readable but no certificate in it matches the signer, which
        // callers can tell from unreadable input by the exception in place of false.
        throw Exception(0, "CMSignatureBotan: could not load signer certificate!");
    }
    delete contentHash;
    contentHash = platform->CreateHash(hashType);
    return true;
}

// Runs after Load and after all content was fed. With signed attributes it checks two links, the
// content's digest against the message digest attribute and then the signature over the
// attributes; without them the signature is checked against the content hash directly.
int CMSignatureBotan::Verify()
{
    if (contentHash == nullptr)
        return CMSVerifyNoContentHash;
    if (signer == nullptr) {
        logDebugFormat("CMSignatureBotan::Verify: signer cert is null!");
        return CMSVerifyNoSignerCertificate;
    }
    if (signer->getPlatform() == nullptr) {
        logDebugFormat("CMSignatureBotan::Verify: signer cert platform is null!");
        return CMSVerifyNoSignerCertificate;
    }
    Hash* verified = contentHash;
    std::unique_ptr<Hash> attributesHash;
    if (!loadedAttributes.empty()) {
        if (contentHash->GetData() != messageDigest)
            return CMSVerifyInvalid;
        // The signature covers the attributes under the SET tag, not under the [0] they had in the
        // SignerInfo, so they are encoded as a SET again.
        Botan::DER_Encoder set;
        set.start_cons(Botan::SET);
        for (const auto& attribute : loadedAttributes)
            set.encode(attribute);
        set.end_cons();
        const std::vector<uint8_t> encoded = set.get_contents_unlocked();
        attributesHash.reset(signer->getPlatform()->CreateHash(hashType));
        attributesHash->Update(encoded.data(), int(encoded.size()));
        verified = attributesHash.get();
    }
    if (signer->getPlatform()->IsCAPI() && signer->GetKeyAlgorithm() == KeyAlgorithmECDSA) {
        // The store platform takes ECDSA values as r||s, each the size of the curve order.
        try {
            std::vector<unsigned char> der;
            signer->GetEncoded(der);
            // The key is decoded for the width of its curve order: DER integers drop leading
            // zeros, while r and s need a fixed size each. A P-256 order has 32 bytes, so r||s has
            // 64.
            std::unique_ptr<Botan::Public_Key> key(Botan::X509_Certificate(der).load_subject_public_key());
            auto* ec = dynamic_cast<Botan::EC_PublicKey*>(key.get());
            if (ec == nullptr)
                return CMSVerifyInvalid;
            signatureValue = ::Platform::OpenSsl::ecdsaDerToRaw(signatureValue, ec->domain().get_order().bytes());
        } catch (const Botan::Exception&) {
            return CMSVerifyInvalid;
        }
    }
    // Any result other than HashVerifyValid counts as an invalid signature.
    return signer->VerifyHash(verified, signatureValue) == HashVerifyValid ? CMSVerifyValid : CMSVerifyInvalid;
}

}  // namespace Crypto
