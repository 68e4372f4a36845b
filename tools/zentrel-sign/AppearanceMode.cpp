/*
 * Turns a JSON signing request into a PNG of its first visual representation. The body is parsed
 * into a PdfRequest, the first certificate it names is looked up, and a SignContext draws the
 * visual with it onto a surface whose pixels are then encoded. Failures that are detected write a
 * line to standard error and return an empty array, so callers must test for emptiness.
 */
#include "AppearanceMode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/RequestParser.h"
#include "crypto/CertStore.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/PdfRequest.h"
#include "signing/SignContext.h"
#include "signing/SigningResult.h"
#include "signing/pdf/Drawing.h"
#include "signing/pdf/Surface.h"

QByteArray drawAppearance(const QByteArray& body)
{
    // Text that is not a JSON object gives an empty object here, so it is refused by the later
    // checks, not at this point.
    QJsonObject json = QJsonDocument::fromJson(body).object();
    // Only the visual representation matters here: a body without a document is welcome.
    if (!json.contains("contentType")) {
        json.insert("contentType", "bytes");
        json.insert("bytes", QJsonArray{QString()});
    }
    PdfRequest request;
    SigningResult failure;
    if (RequestParser::parsePdfRequest(json, failure, request) != 1) {
        std::fprintf(stderr, "zentrel-sign: %s\n", failure.errorMessage.c_str());
        return {};
    }
    if (request.visuals.empty()) {
        std::fputs("zentrel-sign: the request has no visual representation\n", stderr);
        return {};
    }

    // One flag serves both the certificate lookup and the drawing, so the two use the same name
    // order.
    const bool issuerOrder = request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE);
    Crypto::CertStore* found = nullptr;
    Crypto::Certificate* certificate = nullptr;
    if (!request.certificates.empty())
        certificate = BrevantaLib::FindCertificate(request.certificates.front(), 0, issuerOrder, found);
    // The store owns the certificate: it goes after the drawing.
    std::unique_ptr<Crypto::CertStore> store(found);

    // Must stay declared after the store: locals are destroyed in reverse order, so the context
    // goes first.
    SignContext context(nullptr);
    context.AdoptVisualRepresentation(request.visuals.front(), certificate, issuerOrder,
                                      request.hasOption(VAXEL_OPTION_HASH_REMOVE_SPACES));
    PDF::Surface* surface = context.visualRep.surface();
    // Tested before the surface, so that a specific reason is reported ahead of the general
    // message about size.
    if (!context.visualRep.drawingFailure().empty()) {
        std::fprintf(stderr, "zentrel-sign: the visual representation cannot be drawn: %s\n",
                     context.visualRep.drawingFailure().c_str());
        return {};
    }
    std::vector<unsigned char> pixels;
    if (surface == nullptr || !surface->GetPixels(3, pixels)) {
        std::fputs("zentrel-sign: the visual representation has no drawable size\n", stderr);
        return {};
    }
    // The surface exists, so the drawing functions do.
    std::string unused;
    std::string png;
    if (!PDF::drawing(unused)->encodePng(pixels.data(), surface->pixelWidth, surface->pixelHeight, png)) {
        std::fputs("zentrel-sign: the visual representation cannot be encoded as PNG\n", stderr);
        return {};
    }
    return QByteArray::fromStdString(png);
}
