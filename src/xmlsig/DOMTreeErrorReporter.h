#pragma once

#include <string>
#include <xercesc/sax/ErrorHandler.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class SAXParseException;
XERCES_CPP_NAMESPACE_END

// Collects the texts of the errors one parse reports, for the message of a parse failure.
// Warnings are dropped; a non-fatal error replaces what was collected before it; fatal
// errors are appended. Each text is followed by an empty line ("\r\n\r\n").
class DOMTreeErrorReporter : public xercesc::ErrorHandler {
public:
    DOMTreeErrorReporter() = default;
    ~DOMTreeErrorReporter() override = default;

    void warning(const xercesc::SAXParseException& exception) override;
    void error(const xercesc::SAXParseException& exception) override;
    void fatalError(const xercesc::SAXParseException& exception) override;
    // Clears the flag; the collected text stays.
    void resetErrors() override;

    bool getSawErrors() const { return sawErrors; }
    const std::string& getErrorText() const { return errorText; }

    // "Error at file <system id>\r\nline <n>\r\ncolumn <n>\r\nMessage: <text>", UTF-8.
    static std::string formatParseError(const xercesc::SAXParseException& exception);

private:
    bool sawErrors = false;
    std::string errorText;
};
