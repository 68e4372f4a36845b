/*
 * Turns the parse exceptions Xerces passes to the handler callbacks into one message text and a
 * flag.
 */
#include "xmlsig/DOMTreeErrorReporter.h"

#include <xercesc/sax/SAXParseException.hpp>

#include "base/LogFormat.h"
#include "xmlsig/XMLChText.h"

namespace {

constexpr const char* errorSeparator = "\r\n\r\n";

}  // namespace

std::string DOMTreeErrorReporter::formatParseError(const xercesc::SAXParseException& exception)
{
    // The casts give makeString a plain integer type, whatever width Xerces uses for file
    // positions.
    return makeString("Error at file ", utf8Text(exception.getSystemId()), "\r\nline ",
                      static_cast<unsigned long>(exception.getLineNumber()), "\r\ncolumn ",
                      static_cast<unsigned long>(exception.getColumnNumber()),
                      "\r\nMessage: ", utf8Text(exception.getMessage()));
}

void DOMTreeErrorReporter::warning(const xercesc::SAXParseException&) {}

void DOMTreeErrorReporter::error(const xercesc::SAXParseException& exception)
{
    sawErrors = true;
    // Assigns where fatalError appends: error A, error B, then fatal error C leave B and C.
    errorText = formatParseError(exception) + errorSeparator;
}

void DOMTreeErrorReporter::fatalError(const xercesc::SAXParseException& exception)
{
    sawErrors = true;
    errorText += formatParseError(exception) + errorSeparator;
}

void DOMTreeErrorReporter::resetErrors()
{
    // A fatalError after this still appends to the older text.
    sawErrors = false;
}
