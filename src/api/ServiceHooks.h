#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class HttpRequest;
class HttpResponse;
class StaticFileController;

// What the router and the published files need of the services built above the request
// API (capture, biometric conversion, synchronized windows) and of the document root. The
// service host fills these in once at start-up, before the listener starts; tests fill in
// their own. A hook left empty means the service is not there.
struct ServiceHooks {
    using Handler = std::function<void(HttpRequest& request, HttpResponse& response)>;

    // "/captureSignature", "/printPDF" and "/viewAndSign".
    Handler capture;
    // "/ConvertBiometricSignatureData".
    Handler biometricConversion;
    // The device texts and the selected device of "/version".
    std::function<QStringList()> deviceTexts;
    std::function<int()> selectedDeviceIndex;
    // The other side's capability text ("RAW_PDF" or empty) when this side forwards.
    std::function<QString()> remoteCapabilities;
    // Calls a function of the toolbox window's page with one text argument.
    std::function<void(const QString& function, const QString& argument)> callToolbox;
    // The document root's controller; not owned.
    StaticFileController* staticFiles = nullptr;

    static void install(const ServiceHooks& hooks);
    // A copy of the installed hooks (safe to call from any thread).
    static ServiceHooks current();
};
