#include "SignModes.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>

#include "AppearanceMode.h"
#include "api/BatchSignPDFController.h"
#include "api/BatchSignXMLController.h"
#include "api/DecryptController.h"
#include "api/EncryptController.h"
#include "api/SelectCertController.h"
#include "api/SignPDFController.h"
#include "api/SignXMLController.h"
#include "api/TimestampController.h"
#include "api/VerifyPDFController.h"
#include "api/VerifyTimestampController.h"
#include "api/VerifyXMLController.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"
#include "signing/ApiRequest.h"
#include "signing/PdfRequest.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

namespace {

// Runs body through the controller as the HTTP API would: the request is read from memory,
// the reply written to memory, and the reply's body returned.
QByteArray runController(BrevanatController& controller, ApiRequest& apiRequest, bool batch, const QByteArray& body)
{
    QBuffer in;
    in.setData(
        "POST /zentrel-sign HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    in.open(QIODevice::ReadOnly);
    HttpRequest request{HttpRequest::Limits()};
    while (request.getStatus() != HttpRequest::Complete && request.getStatus() != HttpRequest::Aborted) {
        const qint64 before = in.pos();
        request.feed(&in);
        if (in.pos() == before)
            break;  // nothing more to read
    }
    if (request.getStatus() != HttpRequest::Complete)
        return QByteArray();

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        HttpResponse response(&out);
        controller.handleRequest(request, response, apiRequest, batch);
        if (!response.lastPartSent())
            response.write(QByteArray(), true);
    }
    // A single part with a Content-Length: the body is everything after the headers.
    const QByteArray& reply = out.data();
    const int headersEnd = reply.indexOf("\r\n\r\n");
    return headersEnd < 0 ? QByteArray() : reply.mid(headersEnd + 4);
}

// A PDF request with a visual representation asks for a visible signature.
bool asksForVisibleSignature(const QByteArray& body)
{
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    return json.contains("visual") || json.contains("visuals");
}

bool always(const QByteArray&)
{
    return true;
}

template <typename Controller, typename Request>
SignMode controllerMode(const char* name, const char* summary, bool batch = false,
                        bool (*drawsText)(const QByteArray&) = nullptr)
{
    return {name, summary,
            [batch](const QByteArray& body) {
                Controller controller;
                Request request;
                return runController(controller, request, batch, body);
            },
            false, drawsText};
}

}  // namespace

const std::vector<SignMode>& signModes()
{
    static const std::vector<SignMode> modes = {
        controllerMode<SelectCertController, ApiRequest>("SelectCert", "choose a signing certificate"),
        controllerMode<SignPDFController, PdfRequest>("SignPDF", "sign a PDF document", false, asksForVisibleSignature),
        controllerMode<BatchSignPDFController, PdfRequest>("BatchSignPDF", "sign several PDF documents", true,
                                                           asksForVisibleSignature),
        controllerMode<VerifyPDFController, PdfRequest>("VerifyPDF", "verify the signatures of a PDF document"),
        controllerMode<SignXMLController, XmlRequest>("SignXML", "sign an XML document"),
        controllerMode<BatchSignXMLController, XmlRequest>("BatchSignXML", "sign several XML documents", true),
        controllerMode<VerifyXMLController, XmlRequest>("VerifyXML", "verify the signatures of an XML document"),
        controllerMode<EncryptController, XmlRequest>("Encrypt", "encrypt a document"),
        controllerMode<DecryptController, XmlRequest>("Decrypt", "decrypt a document"),
        controllerMode<TimestampController, TimestampRequest>("Timestamp", "time-stamp a document"),
        controllerMode<VerifyTimestampController, TimestampRequest>("VerifyTimestamp", "verify a time stamp"),
        {"Appearance", "draw the first visual representation of a PDF request as PNG", drawAppearance, true, always},
    };
    return modes;
}

const SignMode* findSignMode(const QString& name)
{
    for (const SignMode& mode : signModes()) {
        if (name == QLatin1String(mode.name))
            return &mode;
    }
    return nullptr;
}
