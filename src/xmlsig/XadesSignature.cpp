/*
 * Adds a time stamp to a signature, checks the stamps it carries and tests its Id for a watermark.
 * These operations first run LoadProperties, which finds the one QualifyingProperties element that
 * belongs to the signature and sets `signatureId`. TimeStamp hashes the SignatureValue, has an
 * authority stamp the digest and stores the answer in a new element; Verify computes the digest
 * again for a stamp and compares it with the one stamped. The signature and its value element are
 * passed on through the shared context, so they are set there before any hashing. Verify turns a
 * stamp's failure into an error code in its entry, while TimeStamp lets exceptions through.
 */
#include "xmlsig/XadesSignature.h"

#include <ctime>
#include <stdexcept>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include "base/LogFormat.h"
#include "crypto/Platform.h"
#include "crypto/RFC3161.h"
#include "signing/Base64.h"
#include "signing/RFC3161Client.h"
#include "signing/TimestampRecord.h"
#include "signing/UniqueNames.h"
#include "xmlsig/CanonicalSignatureValue.h"
#include "xmlsig/QualifyingProps.h"
#include "xmlsig/SignatureTimeStamp.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XadesChildIterator.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XadesSiblingIterator.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlTimeStampClient.h"
#include "xmlsig/XmlTimeStampDigest.h"
#include "xmlsig/XmlTimeStampInfo.h"
#include "xmlsig/XmlTimeText.h"

using namespace xercesc;

namespace XAdES {

namespace {

constexpr std::size_t watermarkPrefixLength = 10;  // "Signature-"

// The entry's texts from an RFC 3161 token.
void fillFromToken(XadesTimeStampEntry& entry, const std::vector<unsigned char>& token, Crypto::Platform* platform)
{
    TimeStampTokenFields fields;
    // A token that cannot be read leaves the entry's texts empty.
    if (!readTimeStampToken(token, fields))
        return;
    entry.policy = fields.policy;
    // Kept as Base64 because Verify compares it as text with its own encoded digest.
    entry.digest = base64Encode(fields.imprint);
    entry.digestAlg = fields.hashType ? XmlTimeStampDigest::algorithmForHashType(fields.hashType) : std::string();
    const std::time_t generated = static_cast<std::time_t>(fields.genTime);
    std::tm utc{};
    gmtime_r(&generated, &utc);
    entry.creationTime = formatUtcTime(utc);
    entry.serialNumber = fields.serialNumber;
    entry.nonce = fields.nonce;
    if (platform && !fields.signerCertificate.empty())
        entry.tsaCertificate.reset(platform->CreateCertificate(fields.signerCertificate.data(),
                                                               static_cast<int>(fields.signerCertificate.size())));
}

}  // namespace

Signature::Signature(XadesContext& context, DOMElement* element) : context(context), element(element)
{
    const std::string name = element ? utf8Text(element->getTagName()) : std::string();
    const std::size_t colon = name.find(':');
    // "dsig:Signature" sets the prefix to "dsig", so ds elements created later match the
    // signature. A name without a colon leaves the context's prefix alone.
    if (colon != std::string::npos)
        context.dsPrefix = name.substr(0, colon);
}

Signature::~Signature() = default;

void Signature::LoadProperties()
{
    // Stays null until the whole search has succeeded, so an exception below does not leave an
    // element from an earlier call.
    qualifyingProperties = nullptr;
    signatureId = utf8Text(element->getAttribute(XMLChText("Id")));
    const XMLChText dsig(XmlNames::dsig);
    const XMLChText xades(XmlNames::xades132);
    DOMElement* found = nullptr;
    XAdES::ChildIterator objects(element, dsig, XMLChText("Object"));
    for (DOMElement* object = objects.next(); object; object = objects.next()) {
        XAdES::ChildIterator first(object, xades, XMLChText("QualifyingProperties"));
        // first() is used here, not next(): an Object counts when QualifyingProperties is its
        // first child element. Text before it does no harm, but another element before it makes
        // the Object be passed over.
        DOMElement* candidate = first.first();
        if (!candidate)
            continue;
        XAdES::SiblingIterator second(candidate, xades, XMLChText("QualifyingProperties"));
        // An Object with a second QualifyingProperties is skipped as a whole rather than reported;
        // other elements after the first are accepted.
        if (second.next())
            continue;
        const std::string target = utf8Text(candidate->getAttribute(XMLChText("Target")));
        // Target "#S1" belongs to the signature with Id "S1": substr(1) drops the first character.
        // The test for empty must come first, since substr(1) throws on an empty string.
        if (target.empty() || target.substr(1) != signatureId)
            throw Exception(3, "Invalid XAdES structure present.");
        // Two Objects that both qualify are ambiguous, so neither is chosen.
        if (found)
            throw Exception(3, "Invalid XAdES structure present.");
        found = candidate;
    }
    qualifyingProperties = found;
}

DOMElement* Signature::FindSignatureValue()
{
    XAdES::ChildIterator values(element, XMLChText(XmlNames::dsig), XMLChText("SignatureValue"));
    // next() is needed because SignedInfo precedes SignatureValue in a ds:Signature, and first()
    // would give up at that element. The second next() below proves that the value is unique.
    DOMElement* value = values.next();
    if (!value)
        throw Exception(8);
    if (values.next())
        throw Exception(9);
    return value;
}

void Signature::ReadPropertySigningTime()
{
    const XMLChText dsig(XmlNames::dsig);
    XAdES::ChildIterator objects(element, dsig, XMLChText("Object"));
    for (DOMElement* object = objects.next(); object; object = objects.next()) {
        XAdES::ChildIterator lists(object, dsig, XMLChText("SignatureProperties"));
        DOMElement* list = lists.next();
        if (!list)
            continue;
        // The search covers all descendants of the Object's first SignatureProperties and takes
        // the first time found. The loop then goes on, so a later Object with a time replaces an
        // earlier one's; with none, `signingTime` keeps its value.
        DOMNodeList* times = list->getElementsByTagNameNS(XMLChText(propertyNamespace), XMLChText("SigningTime"));
        if (times->getLength() > 0)
            signingTime = utf8Text(times->item(0)->getTextContent());
    }
}

std::vector<unsigned char> Signature::HashSignatureValue(int hashType, int canonicalization)
{
    return signatureValueDigest(context, hashType, canonicalization);
}

bool Signature::TimeStamp(Crypto::Platform* platform, int* counter, int hashType, TimestampRecord& record,
                          const std::string& tsaUrl, bool useRfc3161, bool useGuid, int canonicalization)
{
    if (!context.document)
        throw Exception(100, "Signature::TimeStamp");
    context.signatureElement = element;
    // Set before HashSignatureValue, which hands over the context and no element.
    context.signatureValueElement = FindSignatureValue();
    LoadProperties();
    properties.reset();
    if (qualifyingProperties) {
        properties = std::make_unique<QualifyingProps>(context, qualifyingProperties);
        // Existing unsigned properties are loaded before the new stamp is added to them. Without
        // QualifyingProperties the other branch has a new structure built and takes its element
        // from there.
        properties->LoadUnsignedProperties(true, counter, useRfc3161, useGuid);
        properties->AddSignatureTimeStamp(counter, useRfc3161, useGuid);
    } else {
        properties = std::make_unique<QualifyingProps>(context);
        properties->AddSignatureTimeStamp(counter, useRfc3161, useGuid);
        qualifyingProperties = properties->getQualifyingProperties();
    }
    SignatureTimeStamp* stamp = properties->getSignatureTimeStamp();
    if (!stamp)
        throw Exception(100, "Signature::Sign");
    // The stamp must name the same canonicalization that the digest below uses: Verify reads it
    // back from the stamp, and a different one would give a digest that does not match.
    stamp->SetCanonicalization(canonicalization);
    const std::vector<unsigned char> digest = HashSignatureValue(hashType, canonicalization);
    if (digest.empty())
        return false;

    if (useRfc3161) {
        RFC3161Client client;
        // Send runs when the query was created; a failure of either step is reported with the
        // client's own message.
        if (!client.CreateQuery(digest, hashType) || !client.Send(tsaUrl))
            throw std::runtime_error(client.result.errorMessage);
        stamp->SetEncapsulatedTimeStamp(base64Encode(client.token));
        // Filled before the check below, so the caller's record is set even when that check
        // throws.
        record = client.record;
        // A new time stamp stays only when it checks out.
        if (!stamp->VerifyTimeStampSignature(platform)) {
            DOMElement* added = properties->getSignatureTimeStampElement();
            // The element is detached first because Xerces refuses to release a node that still
            // has a parent. Just the stamp goes; the properties around it stay.
            if (added && added->getParentNode())
                added->getParentNode()->removeChild(added)->release();
            throw std::runtime_error("The time stamp of the time-stamping authority does not verify");
        }
    } else {
        // Execute accepts only an authority's signature that the XML process checked, on the
        // very text imported here: checking it again would repeat that work in this process.
        XmlTimeStampClient client(digest.data(), static_cast<int>(digest.size()), context.timeStampService.c_str());
        client.Execute(hashType, record);
        // The answer is imported into the context's document because a DOM node can be inserted
        // only into the document that owns it.
        stamp->SetXMLTimeStamp(client.ImportSignature(context.document));
    }
    return true;
}

bool Signature::Verify(std::vector<XadesTimeStampEntry>& entries, Crypto::Platform* platform, int* counter,
                       bool useGuid)
{
    if (!context.document)
        throw Exception(100, "Signature::Verify");
    context.signatureElement = element;
    context.signatureValueElement = FindSignatureValue();
    LoadProperties();
    // A signature without QualifyingProperties has no stamp to check. The result is true with no
    // entries added, so a caller must look at `entries` to learn whether a stamp was there.
    if (!qualifyingProperties) {
        ReadPropertySigningTime();
        return true;
    }
    properties = std::make_unique<QualifyingProps>(context, qualifyingProperties);
    signingTime = properties->ReadSigningTime();
    if (!properties->HasUnsignedProperties())
        return true;
    properties->LoadUnsignedProperties(false, counter, false, useGuid);

    bool allPassed = true;
    XAdES::ChildIterator stamps(properties->getUnsignedSignatureProperties(), XMLChText(XmlNames::xades132),
                                XMLChText("SignatureTimeStamp"));
    for (DOMElement* stampElement = stamps.next(); stampElement; stampElement = stamps.next()) {
        XadesTimeStampEntry entry;
        // The try block is inside the loop, so a stamp that fails with one of the two types caught
        // below still gets its entry and the next stamp is checked. Other exceptions leave Verify.
        try {
            SignatureTimeStamp stamp(context, stampElement);
            stamp.Load();
            if (stamp.isEncapsulated()) {
                // The check goes on after a bad signature so that the entry still tells the
                // policy, time and serial number of the stamp.
                if (!stamp.VerifyTokenSignature())
                    entry.error = 25;
                fillFromToken(entry, stamp.encapsulatedToken(), platform);
            } else {
                if (!stamp.VerifyTimeStampSignature(platform))
                    entry.error = 25;
                // Ownership moves to the entry because `stamp` is destroyed at the end of this
                // block.
                entry.tsaCertificate = stamp.takeCertificate();
                XmlTimeStampInfo info;
                info.Load(stamp.FindTimeStampInfo());
                entry.policy = info.policy();
                entry.digest = info.digest() ? info.digest()->value() : std::string();
                entry.digestAlg = info.digest() ? info.digest()->algorithm() : std::string();
                entry.creationTime = formatUtcTime(info.creationTime());
                entry.serialNumber = info.serialNumber();
                entry.nonce = info.nonce();
            }
            entry.signatureId = signatureId;
            // A stamp whose own signature failed keeps 25; its digest is not compared.
            if (entry.error == 0) {
                const int hashType = XmlTimeStampDigest(entry.digestAlg).hashType();
                const std::vector<unsigned char> digest =
                    hashType ? HashSignatureValue(hashType, stamp.getCanonicalization()) : std::vector<unsigned char>();
                // Hash type 0 leads to an empty digest and so to this throw, which the handler
                // below turns into error 100 for this stamp.
                if (digest.empty())
                    throw Exception(100);
                // This ties the stamp to this signature: a genuine stamp made over another value
                // passes the check above but ends here with 28. `valid` is set nowhere else, so it
                // implies error 0.
                if (base64Encode(digest) == entry.digest)
                    entry.valid = true;
                else
                    entry.error = 28;
            }
        } catch (const Exception& e) {
            entry.error = e.code;
        } catch (const XMLTimeStampException&) {
            entry.error = 31;
        }
        if (entry.error != 0)
            allPassed = false;
        // Failed stamps are added too, in the order of the document, after whatever the caller's
        // list already held.
        entries.push_back(std::move(entry));
    }
    return allPassed;
}

bool Signature::CheckWatermark()
{
    if (!context.document)
        return false;
    // Also sets `signatureId`, used below. An invalid structure throws from here instead of giving
    // false.
    LoadProperties();
    if (!qualifyingProperties)
        return false;
    properties = std::make_unique<QualifyingProps>(context, qualifyingProperties);
    signingTime = properties->ReadSigningTime();
    // The Id must be longer than the 10 characters skipped: "Signature-" alone gives false, while
    // "Signature-abc" passes "abc" on to be tested against the signing time.
    if (signatureId.size() <= watermarkPrefixLength)
        return false;
    return isWatermarkId(signingTime, signatureId.substr(watermarkPrefixLength));
}

}  // namespace XAdES
