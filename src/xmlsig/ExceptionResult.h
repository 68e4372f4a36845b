#pragma once

#include "signing/ResultCodes.h"

struct SigningResult;

// How one operation reports an exception that ends it: the code for each family of exception
// the XML libraries and this code throw, and whether the exception's own text becomes the
// message.
struct ExceptionCodes {
    // XSECException and XSECCryptoException, always with their message.
    int security = ResultCode::Failed;
    // XMLException and DOMException with their message; 0: as any other exception.
    int xmlParse = 0;
    int dom = 0;
    // A DOMException's message also names its code.
    bool domCodeInText = false;
    // Every other exception.
    int other = ResultCode::Failed;
    // Whether other keeps the exception's text (what(), a C text, an XAdES or time-stamp
    // message); an exception of no known type then says unknownText.
    bool otherText = false;
    const char* unknownText = "";
};

// Sets result's error for the exception being handled and writes one debug line naming
// operation; to be called only inside a catch block. Returns the code it set.
int setErrorFromException(SigningResult& result, const char* operation, const ExceptionCodes& codes);

// Runs work; an exception it throws becomes result's error (see setErrorFromException). False
// after one.
template <typename Work>
bool runReportingExceptions(SigningResult& result, const char* operation, const ExceptionCodes& codes, Work&& work)
{
    try {
        work();
        return true;
    } catch (...) {
        setErrorFromException(result, operation, codes);
        return false;
    }
}
