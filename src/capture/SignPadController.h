#pragma once

#include "api/VarNookController.h"

// The HTTP entry of "/captureSignature", "/printPDF", "/printPDFTo" and "/viewAndSign".
class SignPadController : public VarNookController {
    Q_OBJECT
public:
    // The process-wide controller, created on first use.
    static SignPadController* instance();

    // Answers the request with its JSON reply once it is finished. Capture, printing and
    // view-and-sign are not part of this build: the reply says the operation is not
    // available.
    void handleRequest(HttpRequest& request, HttpResponse& response);

private:
    SignPadController();
};
