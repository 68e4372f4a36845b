/*
 * Translates the exception being handled into an error code and message on a SigningResult. It
 * rethrows the current exception to sort it by type: the two security families report and return
 * at once, the XML and DOM ones do so when they have a code of their own, and the rest reach the
 * common ending with codes.other.
 */
#include "xmlsig/ExceptionResult.h"

#include <exception>
#include <string>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/framework/XSECException.hpp>

#include "base/LogFormat.h"
#include "signing/SigningResult.h"
#include "xmlsig/ExceptionTypeName.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XadesException.h"

XERCES_CPP_NAMESPACE_USE

int setErrorFromException(SigningResult& result, const char* operation, const ExceptionCodes& codes)
{
    int code = codes.other;
    std::string text;  // the exception's own text
    try {
        // Without an exception being handled, this would end the program through std::terminate.
        throw;
    } catch (const XSECException& e) {
        code = codes.security;
        text = utf8Text(e.getMsg());
        logDebugFormat("%s exception - %s", operation, text.c_str());
        result.setError(code, text);
        return code;
    } catch (const XSECCryptoException& e) {
        code = codes.security;
        // A std::string must not be built from a null pointer.
        text = e.getMsg() ? e.getMsg() : "";
        logDebugFormat("%s exception - %s", operation, text.c_str());
        result.setError(code, text);
        return code;
    } catch (const XMLException& e) {
        text = utf8Text(e.getMessage());
        logDebugFormat("%s - XML exception %s", operation, text.c_str());
        // With xmlParse 0 control goes on to the common ending, where code is still codes.other
        // and otherText decides whether the text is kept.
        if (codes.xmlParse) {
            result.setError(codes.xmlParse, text);
            return codes.xmlParse;
        }
    } catch (const DOMException& e) {
        text = utf8Text(e.getMessage());
        if (codes.domCodeInText)
            text = makeString("DOMException error code: ", e.code, "\nMessage: ", text);
        logDebugFormat("%s DOM exception - %s", operation, text.c_str());
        if (codes.dom) {
            result.setError(codes.dom, text);
            return codes.dom;
        }
    } catch (const XMLTimeStampException& e) {
        text = e.message();
        logDebugFormat("%s - time-stamp exception %s", operation, text.c_str());
    } catch (const XAdES::Exception& e) {
        text = e.message;
        logDebugFormat("%s - XAdES exception %d %s", operation, int(e.code), text.c_str());
    } catch (const std::exception& e) {
        text = e.what();
        logDebugFormat("%s - exception %s, cause %s", operation, exceptionTypeName(e).c_str(), e.what());
    } catch (const char* message) {
        text = message ? message : "";
        logDebugFormat("%s - C text exception %s", operation, text.c_str());
    } catch (...) {
        // Reported under the same condition as a caught text: when otherText is set.
        text = codes.unknownText;
        logDebugFormat("%s - Unknown exception", operation);
    }
    // Without otherText the message is empty, and a caught text is then found in the debug line
    // alone.
    result.setError(code, codes.otherText ? text : std::string());
    return code;
}
