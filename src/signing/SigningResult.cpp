/*
 * Stores the outcome of an operation in its result: setCatalogueError turns a message number into
 * text and passes it to setError, which narrows the code to 16 bits and logs each failure.
 */
#include "signing/SigningResult.h"

#include "base/GuiTexts.h"
#include "base/LogFormat.h"

void SigningResult::setError(int code, const std::string& message)
{
    if (code != 1)
        logDebugFormat("*** Brevanta Error occured with code %d , message %s", code, message.c_str());
    error = static_cast<std::int16_t>(code);
    if (&errorMessage != &message)
        errorMessage = message;
}

void SigningResult::setCatalogueError(int code, int messageNumber, std::int16_t language)
{
    std::string text;
    guiTranslate(language, messageNumber, text);
    if (code != 1)
        logDebugFormat("*** Brevanta Error occured with code %d, message %s", code, text.c_str());
    setError(code, text);
}
