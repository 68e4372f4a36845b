/*
 * Serves the signing interface in a program that carries only XML signing. XML requests go on to
 * BrevantaLibXml, certificate lists to BrevantaLib, and PDF and time-stamp requests come back as
 * an error result without being looked at. Callers reach it through instance(), unless setInstance
 * has put another library in its place.
 */
#include "XmlSigningLibrary.h"

#include <atomic>

#include "base/LogFormat.h"
#include "base/Translator.h"
#include "signing/BrevantaLib.h"
#include "signing/SigningResult.h"
#include "xmlsig/BrevantaLibXml.h"

namespace {

// Not owned: whoever sets a replacement keeps it alive while it can be used. Null brings the
// program's own library back.
std::atomic<SigningLibrary*> replacement{nullptr};

SigningResult notAvailable(const char* operation)
{
    SigningResult result;
    logDebugFormat("BrevantaLib: %s is not available in this program", operation);
    result.setError(0, Translator::translate(335, "Not implemented.").toStdString());
    return result;
}

}  // namespace

SigningLibrary& SigningLibrary::instance()
{
    static XmlSigningLibrary programLibrary;
    // Loaded once into a local, so that the null check and the returned reference concern the same
    // pointer even if another thread calls setInstance in between.
    SigningLibrary* library = replacement.load();
    return library ? *library : programLibrary;
}

void SigningLibrary::setInstance(SigningLibrary* library)
{
    replacement.store(library);
}

SigningResult XmlSigningLibrary::SignPDF(PdfRequest&)
{
    return notAvailable("SignPDF");
}

std::vector<SigningResult> XmlSigningLibrary::BatchSignPDF(PdfRequest&)
{
    // One failed result whatever number of documents was asked for, so the caller finds the reason
    // rather than an empty list.
    return {notAvailable("BatchSignPDF")};
}

SigningResult XmlSigningLibrary::VerifyPDF(PdfRequest&)
{
    return notAvailable("VerifyPDF");
}

SigningResult XmlSigningLibrary::SignXML(XmlRequest& request)
{
    return BrevantaLibXml::instance().SignXML(request);
}

std::vector<SigningResult> XmlSigningLibrary::BatchSignXML(XmlRequest& request)
{
    return BrevantaLibXml::instance().BatchSignXML(request);
}

SigningResult XmlSigningLibrary::VerifyXML(XmlRequest& request)
{
    return BrevantaLibXml::VerifyXML(request);
}

SigningResult XmlSigningLibrary::Encrypt(XmlRequest& request)
{
    return BrevantaLibXml::instance().Encrypt(request);
}

SigningResult XmlSigningLibrary::Decrypt(XmlRequest& request)
{
    return BrevantaLibXml::instance().Decrypt(request);
}

SigningResult XmlSigningLibrary::Timestamp(TimestampRequest&)
{
    return notAvailable("Timestamp");
}

SigningResult XmlSigningLibrary::VerifyTimestamp(TimestampRequest&)
{
    return notAvailable("VerifyTimestamp");
}

bool XmlSigningLibrary::GetCertificates(ApiRequest& request, int listType, std::vector<CertificateInfo>& list)
{
    return BrevantaLib::instance().GetCertificates(request, listType, list);
}
