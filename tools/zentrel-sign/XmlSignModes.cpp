#include "ControllerMode.h"
#include "SignModes.h"
#include "api/BatchSignXMLController.h"
#include "api/DecryptController.h"
#include "api/EncryptController.h"
#include "api/SignXMLController.h"
#include "api/VerifyXMLController.h"
#include "signing/XmlDocumentWorker.h"

namespace {

// The document is worked on in a process of its own: it starts while this one does. A
// verification needs nothing else here; a decryption still finds and uses the keys here.
SignMode inXmlWorker(SignMode mode, bool workInHelper)
{
    mode.prepare = [] { XmlDocumentWorker::instance().prestart(); };
    mode.workInHelper = workInHelper;
    return mode;
}

}  // namespace

const std::vector<SignMode>& xmlSignModes()
{
    // The names of XmlModes.h, in that order.
    static const std::vector<SignMode> modes = {
        controllerMode<SignXMLController>("SignXML", "sign an XML document"),
        controllerMode<BatchSignXMLController>("BatchSignXML", "sign several XML documents", true),
        inXmlWorker(controllerMode<VerifyXMLController>("VerifyXML", "verify the signatures of an XML document"), true),
        controllerMode<EncryptController>("Encrypt", "encrypt a document"),
        inXmlWorker(controllerMode<DecryptController>("Decrypt", "decrypt a document"), false),
    };
    return modes;
}
