/*
 * Turns the options and input of one XML call into state flags, reads that input into a DOM,
 * writes a DOM back out as bytes or a file, and checks a signing certificate. The constructors
 * settle the naming choices and bind the request, classifyInput derives the flags from it, and
 * parseXML fills a parser that the caller keeps. On the way out, both writers try DocumentWriter
 * first, and writeOutput falls back to the Xerces serializer. Problems with input and certificates
 * are reported through the SigningResult passed in, while the file writer reports failure by its
 * return value.
 */
#include "xmlsig/XmlContext.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/Certificate.h"
#include "crypto/UntrustedXml.h"
#include "signing/CertificateListing.h"
#include "signing/FileSystem.h"
#include "signing/InputForms.h"
#include "signing/LocalInputFile.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "signing/UsedIds.h"
#include "xmlsig/DOMTreeErrorReporter.h"
#include "xmlsig/DocumentWriter.h"
#include "xmlsig/ExceptionResult.h"
#include "xmlsig/ExceptionTypeName.h"
#include "xmlsig/LocalFileInputSource.h"
#include "xmlsig/XMLChText.h"

using namespace xercesc;

namespace {

constexpr const char* xmlPrefix = "XML:";
constexpr const char* base64Prefix = "BASE64:";
constexpr const char* memoryBufferId = "Brevanta";
constexpr XMLSize_t outputInitialCapacity = 10240;
constexpr const char* outOfMemoryText = "The document needs more memory to be read than the program could get";

// An explicitly requested name wins over the small-Id option. The time-stamp constructor passes an
// empty string, so there the option alone decides.
std::string idNameFor(const ApiRequest& request, const std::string& requested)
{
    if (!requested.empty())
        return requested;
    return request.hasOption(VAXEL_OPTION_SMALL_ID) ? "id" : "Id";
}

std::string dsPrefixFor(const ApiRequest& request)
{
    return request.hasOption(VAXEL_OPTION_EXCLUDE_DS_PREFIX) ? "" : "ds";
}

}  // namespace

// The request is bound by reference, not copied, so it must outlive the context, and an option
// added by classifyInput shows up in the caller's object. The time-stamp reference is bound to the
// context's own empty request, so it can be read without a null check.
XmlContext::XmlContext(XmlRequest& xmlRequest)
    : idAttributeName(idNameFor(xmlRequest, xmlRequest.IdAttributeName)),
      dsPrefix(dsPrefixFor(xmlRequest)),
      request(xmlRequest),
      timestampRequest(noTimestampRequest)
{
}

XmlContext::XmlContext(TimestampRequest& stampRequest)
    : idAttributeName(idNameFor(stampRequest, std::string())),
      dsPrefix(dsPrefixFor(stampRequest)),
      request(noXmlRequest),
      timestampRequest(stampRequest)
{
}

// Defined here and not in the header because usedIds is a unique_ptr to a type the header only
// declares, and deleting it needs the full definition.
XmlContext::~XmlContext() = default;

int XmlContext::classifyInput(const ApiRequest& other)
{
    bytesInput = other.contentType == ApiRequest::Bytes;
    // Guards the bytes[0] reads below: a bytes request with no entries leaves both literal flags
    // false.
    const bool haveBytes = bytesInput && !other.bytes.empty();
    xmlLiteral = haveBytes && startsWithNoCase(other.bytes[0], xmlPrefix);
    base64Literal = haveBytes && startsWithNoCase(other.bytes[0], base64Prefix);
    // The order decides conflicts: bytes input is not a file at all, then the binary option beats
    // the XML option, and only without either is the first file examined. With both options set
    // the file counts as binary.
    if (other.files.empty() || bytesInput)
        nonXmlFile = false;
    else if (other.hasOption(VAXEL_FILES_AS_BINARY))
        nonXmlFile = true;
    else if (other.hasOption(VAXEL_FILES_AS_XML))
        nonXmlFile = false;
    else
        nonXmlFile = !isXmlInput(other.files[0]);
    // Also true for a file request that lists no files, so this flag does not prove that files[0]
    // exists.
    xmlFile = !bytesInput && !nonXmlFile;
    onlyHashes = other.hasOption(VAXEL_OPTION_ONLY_HASH_VALUES);
    xades = other.hasOption(VAXEL_OPTION_XADES_ESLOG) || other.hasOption(VAXEL_OPTION_XADES_BES) ||
            other.hasOption(VAXEL_OPTION_XADESV2_BES);
    return 1;
}

int XmlContext::classifyInput()
{
    // Must run first: the ownership test below reads nonXmlFile, base64Literal and onlyHashes,
    // which this call sets.
    classifyInput(request);
    // True when the signature goes into a document of its own instead of the parsed input. A
    // detached signature over an XML file gives true without node paths and false with one, unless
    // hash-only signing is asked for.
    ownsDocument = request.hasOption(SIG_TYPE_ENVELOPING) ||
                   (request.hasOption(SIG_TYPE_DETACHED) && request.xmlNodePaths.empty()) || nonXmlFile ||
                   base64Literal || onlyHashes;
    if (request.hasOption(VAXEL_OPTION_XADES_BES) || request.hasOption(VAXEL_OPTION_XADESV2_BES))
        request.options.insert(VAXEL_OPTION_INCLUDE_CERT);
    return 1;
}

// The two input kinds treat extra entries differently: three byte entries use the first and ignore
// the rest, but two files are refused. On failure input keeps its old value.
bool XmlContext::selectSingleInput(const ApiRequest& request, SigningResult& result, std::string& input)
{
    if (request.contentType == ApiRequest::Bytes) {
        if (request.bytes.empty()) {
            result.error = ResultCode::NoInputReceived;
            return false;
        }
        input = request.bytes[0];
        return true;
    }
    if (request.files.size() != 1) {
        result.error = ResultCode::NoFilesSpecified;
        return false;
    }
    input = request.files[0];
    return true;
}

namespace {

// Releases what the parse built, then says why it ended: the reply needs memory too.
void refuseForMemory(BoundedDomParser& parser, SigningResult& result)
{
    // Xerces refuses to reset its document pool while a parse counts as in progress, and running
    // out of memory leaves it in that state, so the parse is ended before the pool is reset.
    parser.endInterruptedParse();
    parser.resetDocumentPool();
    logDebugFormat("parseXML - out of memory");
    result.setError(ResultCode::XmlParseError, outOfMemoryText);
}

}  // namespace

bool XmlContext::parseXML(BoundedDomParser& parser, const std::string& input, int contentType, SigningResult& result)
{
    logDebugFormat("Entering parseXML...");
    // The parser holds only a raw pointer to this reporter and outlives it, so each way out of the
    // function has to clear the handler.
    auto reporter = std::make_unique<DOMTreeErrorReporter>();
    UntrustedXml guard(parser);
    parser.setErrorHandler(reporter.get());
    parser.setDoNamespaces(true);
    // Keeps entity references as nodes of their own in the tree instead of leaving only their
    // expanded content.
    parser.setCreateEntityReferenceNodes(true);

    bool parsed = false;
    try {
        // Tested before the content type, so prefixed text is parsed from memory even for a file
        // request: "XML:<a/>" parses "<a/>". An input shorter than the prefix stops the comparison
        // at its terminating zero and does not match.
        if (std::strncmp(input.c_str(), xmlPrefix, std::strlen(xmlPrefix)) == 0) {
            const char* text = input.c_str() + std::strlen(xmlPrefix);
            // The last argument tells the source not to adopt the buffer. The bytes still belong
            // to input, which has to stay unchanged until parse returns.
            MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), memoryBufferId, false);
            parser.parse(source);
        } else if (contentType == ApiRequest::Bytes) {
            const char* text = input.c_str();
            MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), memoryBufferId, false);
            parser.parse(source);
        } else if (isUrl(input)) {
            guard.parseUrl(input);
        } else {
            // A local path from the request: only a regular file within the local input limit
            // is read (a FIFO or a pipe would hold the service until something wrote to it),
            // and what is parsed is the file that passed the check, read from its descriptor in
            // pieces. The path stays the document's system id, as when the parser opened it
            // itself.
            LocalInputFile file(input);
            // This return skips the common exit below, so it clears the error handler itself.
            if (!file.isOpen()) {
                result.setError(ResultCode::XmlParseError, file.errorText());
                parser.setErrorHandler(nullptr);
                return false;
            }
            // The path is read before file is moved into the source on the next line; swapping the
            // two would read from a moved-from object.
            const XMLChText systemId(file.path());
            LocalFileInputSource source(std::move(file), systemId.get());
            parser.parse(source);
        }
        // A parse can return normally although errors were reported to the handler, so the error
        // count and not the absence of an exception decides success.
        if (parser.getErrorCount() == 0)
            parsed = true;
        else
            result.setError(ResultCode::XmlParseError, reporter->getErrorText());
    } catch (const OutOfMemoryException&) {
        // Both memory exceptions are caught ahead of the catch-all, which would report them
        // without first releasing the partly built document.
        refuseForMemory(parser, result);
    } catch (const std::bad_alloc&) {
        refuseForMemory(parser, result);
    } catch (...) {
        ExceptionCodes codes;
        codes.xmlParse = ResultCode::XmlParseError;
        codes.dom = ResultCode::XmlParseError2;
        setErrorFromException(result, "parseXML", codes);
    }
    // Reached after success and after each caught exception. The parser and its document live on
    // with the caller, while the reporter is destroyed on return.
    parser.setErrorHandler(nullptr);
    return parsed;
}

void XmlContext::writeOutput(DOMNode* node, const XMLCh* encoding, std::string& out)
{
    // Whole UTF-8 documents of the usual kinds are written in one walk, with the library's
    // bytes; anything else goes through the library's serializer.
    if (node && node->getNodeType() == DOMNode::DOCUMENT_NODE &&
        DocumentWriter::write(static_cast<const DOMDocument*>(node), encoding, out))
        return;
    static const XMLCh core[] = {chLatin_C, chLatin_o, chLatin_r, chLatin_e, chNull};
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(core);
    // DOM load and save objects are freed with release(), not delete. The custom deleters do this
    // even when write throws.
    std::unique_ptr<DOMLSSerializer, void (*)(DOMLSSerializer*)> serializer(implementation->createLSSerializer(),
                                                                            [](DOMLSSerializer* s) { s->release(); });
    std::unique_ptr<DOMLSOutput, void (*)(DOMLSOutput*)> output(implementation->createLSOutput(),
                                                                [](DOMLSOutput* o) { o->release(); });
    // Grows beyond this starting size as needed. The output object only points to it, so the bytes
    // are copied out before both go out of scope.
    MemBufFormatTarget target(outputInitialCapacity);
    output->setByteStream(&target);
    if (encoding && *encoding)
        output->setEncoding(encoding);
    logDebugFormat("About to write output...");
    serializer->write(node, output.get());
    logDebugFormat("Copying buffer, length %d", static_cast<int>(target.getLen()));
    // The written length, not the first zero byte: UTF-16 output holds zero bytes.
    out.assign(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
    logDebugFormat("Buffer copied");
}

bool XmlContext::writeOutputFile(const DOMDocument* document, const XMLCh* encoding, const std::string& path)
{
    try {
        Platform::Files::AtomicFile file = openOutputFile(path);
        if (!file.isOpen())
            return false;
        // Borrows file by reference, so it may only be used during this call. Its return value
        // passes a failed write back to the writer.
        const DocumentWriter::Sink sink = [&file](const char* bytes, std::size_t length) {
            return file.write(bytes, length);
        };
        // Put in place only when complete: a failed write (full disk) leaves an earlier file as
        // it was.
        return DocumentWriter::write(document, encoding, sink) && file.commit();
    } catch (const std::exception&) {
        // A path that is not UTF-8.
        return false;
    }
}

// An empty declaration is treated like none, so callers have just one case to test. The returned
// text belongs to the document and is valid only while that document exists.
const XMLCh* XmlContext::declaredEncoding(const DOMDocument* document)
{
    if (!document)
        return nullptr;
    const XMLCh* encoding = document->getXmlEncoding();
    return encoding && *encoding ? encoding : nullptr;
}

int XmlContext::checkSigningCertificate(Crypto::Certificate* certificate, SigningResult& result)
{
    const bool checkCrl = request.hasOption(VAXEL_OPTION_CHECK_CRL);
    const bool skipTime = request.hasOption(VAXEL_OPTION_DONT_CERT_TIME);
    const bool skipChain = request.hasOption(VAXEL_OPTION_DONT_CERT_CHAIN);

    logDebugFormat("Validating certificate status");
    // Must come before the result getters below, which report what this call found. The skip
    // options are negated because the parameters ask for checks to be made.
    certificate->Check(checkCrl, !skipTime, !skipChain, 0);
    logDebugFormat("Certificate status examined");
    logDebugFormat("Populating certificate properties");
    CertificateInfo info;
    fillCertificateInfo(certificate, &info, request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE),
                        request.hasOption(VAXEL_OPTION_RETURN_CERT));
    // Position 0 of the status stands for the time check and position 1 for the chain, and X marks
    // a check the caller switched off. A status "abc" becomes "Xbc" with time skipped and "XXc"
    // with both; the size tests cover shorter texts.
    if (skipTime && !info.status.empty())
        info.status[0] = 'X';
    if (skipChain && info.status.size() > 1)
        info.status[1] = 'X';
    // Added before the results are judged, so a certificate that fails is still described in the
    // reply.
    result.certificates.push_back(info);
    logDebugFormat("Certificate properties populated");
    logDebugFormat("Checking validation results");

    const auto language = static_cast<std::int16_t>(request.language);
    // Only the first failure is reported, in the order time, chain, revocation: an expired and
    // revoked certificate gives the time error. With the time check skipped and a good chain, the
    // same certificate gives the revocation error.
    if (!skipTime && certificate->GetTimeCheckResult() != 0)
        result.setCatalogueError(ResultCode::CertificateNotTimeValid, CatalogueText::NotTimeValid, language);
    else if (!skipChain && certificate->GetChainCheckResult() != 0)
        result.setCatalogueError(ResultCode::UntrustedChain, CatalogueText::UntrustedRoot, language);
    else if (checkCrl && certificate->GetCRLCheckResult() != 0) {
        // A result of 1 means revoked; other nonzero values mean the status could not be
        // established.
        if (certificate->GetCRLCheckResult() == 1)
            result.setCatalogueError(ResultCode::CertificateRevoked, CatalogueText::CertificateRevoked, language);
        else
            result.setCatalogueError(ResultCode::RevocationUnknown, CatalogueText::RevocationUnknown, language);
    }
    // Nothing above sets a success code, so a certificate that passes returns whatever error value
    // result held on entry.
    return result.error;
}

// The tests run from the shortest digest upwards and the first match returns, so SHA-256 and
// SHA-512 set together give 4, not 6.
int digestTypeForRequest(const ApiRequest& request)
{
    if (request.hasOption(VAXEL_OPTION_SHA256))
        return 4;
    if (request.hasOption(VAXEL_OPTION_SHA384))
        return 5;
    if (request.hasOption(VAXEL_OPTION_SHA512))
        return 6;
    return 1;
}
