#pragma once

#include "api/VarNookController.h"
#include "api/WebReply.h"

struct WebRequest;

// The controller of "/captureSignature", "/printPDF", "/printPDFTo" and "/viewAndSign".
class SignPadController : public VarNookController {
    Q_OBJECT
public:
    // The process-wide controller, created on first use.
    static SignPadController* instance();

    // The request's JSON reply once it is finished. Capture, printing and view-and-sign are
    // not part of this build: the reply says the operation is not available.
    WebReply handleRequest(const WebRequest& request);

private:
    SignPadController();
};
