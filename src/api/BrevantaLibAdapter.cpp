/*
 * Forwards the controllers' calls to the signing library and decides which SigningLibrary they
 * reach. PDF operations and certificate listing go to BrevantaLib, while XML, encryption and
 * timestamp operations go to BrevantaLibXml. Requests are passed on by reference and results come
 * back unchanged, so this layer keeps no state beyond the optional replacement.
 */
#include "api/BrevantaLibAdapter.h"

#include <atomic>

#include "base/LogFormat.h"
#include "base/Translator.h"
#include "signing/BrevantaLib.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"
#include "xmlsig/BrevantaLibXml.h"

namespace {

// Null means the built-in adapter is used. The pointer is not owned, so a replacement must stay
// alive until it is unset and no caller still holds the reference that instance() returned.
std::atomic<SigningLibrary*> replacement{nullptr};

}  // namespace

SigningLibrary& SigningLibrary::instance()
{
    static BrevantaLibAdapter programLibrary;
    // Read once into a local, so a concurrent setInstance cannot turn the pointer null between the
    // test and the dereference.
    SigningLibrary* library = replacement.load();
    return library ? *library : programLibrary;
}

void SigningLibrary::setInstance(SigningLibrary* library)
{
    // Passing null brings the built-in adapter back.
    replacement.store(library);
}

SigningResult BrevantaLibAdapter::notAvailable(const char* operation)
{
    SigningResult result;
    logDebugFormat("BrevantaLib: %s is not available in this build", operation);
    // The failure is marked by error 0, whereas CertificateChoice reports its failures with -3.
    result.setError(0, Translator::translate(335, "Not implemented.").toStdString());
    return result;
}

SigningResult BrevantaLibAdapter::SignPDF(PdfRequest& request)
{
    return BrevantaLib::instance().SignPDF(request);
}

std::vector<SigningResult> BrevantaLibAdapter::BatchSignPDF(PdfRequest& request)
{
    return BrevantaLib::instance().BatchSignPDF(request);
}

SigningResult BrevantaLibAdapter::VerifyPDF(PdfRequest& request)
{
    return BrevantaLib::instance().VerifyPDF(request);
}

SigningResult BrevantaLibAdapter::SignXML(XmlRequest& request)
{
    return BrevantaLibXml::instance().SignXML(request);
}

std::vector<SigningResult> BrevantaLibAdapter::BatchSignXML(XmlRequest& request)
{
    return BrevantaLibXml::instance().BatchSignXML(request);
}

SigningResult BrevantaLibAdapter::VerifyXML(XmlRequest& request)
{
    return BrevantaLibXml::VerifyXML(request);
}

SigningResult BrevantaLibAdapter::Encrypt(XmlRequest& request)
{
    return BrevantaLibXml::instance().Encrypt(request);
}

SigningResult BrevantaLibAdapter::Decrypt(XmlRequest& request)
{
    return BrevantaLibXml::instance().Decrypt(request);
}

SigningResult BrevantaLibAdapter::Timestamp(TimestampRequest& request)
{
    return BrevantaLibXml::instance().Timestamp(request);
}

SigningResult BrevantaLibAdapter::VerifyTimestamp(TimestampRequest& request)
{
    return BrevantaLibXml::VerifyTimestamp(request);
}

bool BrevantaLibAdapter::GetCertificates(ApiRequest& request, int listType, std::vector<CertificateInfo>& list)
{
    return BrevantaLib::instance().GetCertificates(request, listType, list);
}
