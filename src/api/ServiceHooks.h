#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "api/WebReply.h"
#include "api/WebRequest.h"

class StaticFileController;

// What the router and the published files need of the services built above the request
// API (capture, biometric conversion, synchronized windows) and of the document root. The
// service host fills these in once at start-up, before the listener starts; tests fill in
// their own. A hook left empty means the service is not there.
struct ServiceHooks {
    using Handler = std::function<WebReply(const WebRequest& request)>;

    // "/captureSignature", "/printPDF" (and "/printPDFTo") and "/viewAndSign".
    Handler capture;
    // "/ConvertBiometricSignatureData".
    Handler biometricConversion;
    // The device texts and the selected device of "/version".
    std::function<QStringList()> deviceTexts;
    std::function<int()> selectedDeviceIndex;
    // The other side's capability text ("RAW_PDF" or empty) when this side forwards.
    std::function<QString()> remoteCapabilities;
    // The installed printers and whether the document viewer has its PDF tools; both
    // answer at once (from a cache). Without them "/version" asks the print system and
    // the viewer itself.
    std::function<QStringList()> printers;
    std::function<bool()> pdfTools;
    // Calls a function of the toolbox window's page with one text argument.
    std::function<void(const QString& function, const QString& argument)> callToolbox;
    // The document root's controller; not owned.
    StaticFileController* staticFiles = nullptr;

    static void install(const ServiceHooks& hooks);
    // A copy of the installed hooks (safe to call from any thread).
    static ServiceHooks current();
    // The installed hooks without a copy or a lock, for the request path. The reference
    // stays valid for the life of the process, also after a later install().
    static const ServiceHooks& installed();
};
