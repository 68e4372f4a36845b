/*
 * Builds the table from which the command line picks a mode, in the order the usage prints it.
 * Most rows wrap a request controller through controllerMode; the XML rows are copied from their
 * own table, and the Appearance row calls its drawing function directly. Rows with a helper
 * process also get a prepare function, which parse calls.
 */
#include "SignModes.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "AppearanceMode.h"
#include "ControllerMode.h"
#include "api/BatchSignPDFController.h"
#include "api/SelectCertController.h"
#include "api/SignPDFController.h"
#include "api/TimestampController.h"
#include "api/VerifyPDFController.h"
#include "api/VerifyTimestampController.h"
#include "signing/PdfVerifierWorker.h"
#include "signing/XmlDocumentWorker.h"

namespace {

// A PDF request with a visual representation asks for a visible signature.
bool asksForVisibleSignature(const QByteArray& body)
{
    // A body that does not parse gives an empty object and so false. Only the key's presence
    // counts: "visual": null still answers true.
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    return json.contains("visual") || json.contains("visuals");
}

bool always(const QByteArray&)
{
    return true;
}

}  // namespace

const std::vector<SignMode>& signModes()
{
    // Built once, at the first call. SignCommand keeps a reference to the table and a pointer to a
    // row, so it must not change afterwards.
    static const std::vector<SignMode> modes = [] {
        std::vector<SignMode> all = {
            controllerMode<SelectCertController>("SelectCert", "choose a signing certificate"),
            controllerMode<SignPDFController>("SignPDF", "sign a PDF document", false, asksForVisibleSignature),
            controllerMode<BatchSignPDFController>("BatchSignPDF", "sign several PDF documents", true,
                                                   asksForVisibleSignature),
            controllerMode<VerifyPDFController>("VerifyPDF", "verify the signatures of a PDF document"),
        };
        // The document is verified in a process of its own: it starts while this one does.
        all.back().prepare = [] { PdfVerifierWorker::instance().prestart(); };
        all.insert(all.end(), xmlSignModes().begin(), xmlSignModes().end());
        all.push_back(controllerMode<TimestampController>("Timestamp", "time-stamp a document"));
        all.push_back(controllerMode<VerifyTimestampController>("VerifyTimestamp", "verify a time stamp"));
        // back() is the row pushed just before, so this has to stay ahead of the Appearance row.
        all.back().prepare = [] { XmlDocumentWorker::instance().prestart(); };
        all.push_back({"Appearance", "draw the first visual representation of a PDF request as PNG", drawAppearance,
                       true, always});
        return all;
    }();
    return modes;
}
