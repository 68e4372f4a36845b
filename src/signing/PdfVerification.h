#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "signing/SigningResult.h"

// What the verification of a PDF document found, with each signature dictionary described once
// however many widgets (signature fields) name it: a document of a few megabytes can hold a
// million widgets that all name one signature with long texts, and a copy of those texts per
// widget would take far more than the document. listing() writes the result out with one entry
// per widget, as callers read it, up to a count of widgets and a number of bytes.
class PdfVerification {
public:
    // One signature field: its name, the signature it names (an index into signatures), the
    // picture of its appearance (an index into images, or -1), its biometric data.
    struct Widget {
        std::string name;
        std::size_t signature = 0;
        std::int64_t image = -1;
        std::string biometricData;
    };

    // The operation's error and message; signatures holds one record per signature dictionary,
    // whose sigId, image and biometricData are the widgets' and stay empty here.
    SigningResult outcome;
    std::vector<std::string> images;
    // The widgets kept, in document order; widgetCount counts all the document holds, kept or not.
    std::vector<Widget> widgets;
    std::int64_t widgetCount = 0;

    // Adds a widget naming signature (an index into outcome.signatures).
    void addWidget(Widget widget);

    // The result as callers read it: one signature entry (and its certificate) per widget, in
    // order, for as many widgets as are kept, at most mostWidgets and as long as the texts of the
    // entries stay within mostBytes; the widgets not listed are counted in signaturesNotListed.
    SigningResult listing(std::size_t mostWidgets, std::size_t mostBytes) const;

    // What one listed entry holds in texts: its own, and its certificate's twice (in the entry
    // and in the result's list of certificates).
    static std::size_t entryBytes(const SignatureInfo& entry);
};
