#pragma once

#include <string>

namespace PDF {

class Surface;

// Fills in the placeholders of a visible signature's text, scanned from left to right:
// "$Subject.Serialnumber" (the serialNumber attribute of the signer's subject), "$Subject"
// (display name), "$Issuer" (issuer short name, issuerOrder choosing the attribute order),
// "$Serial" (serial number as blank-separated lowercase hexadecimal pairs; without blanks with
// compactSerial), "$ExpDate" (end of validity, local "dd.MM.yyyy"), "$Time" (now, local
// "hh:mm, dd.MM.yyyy") and "$$" ("$"). Without a certificate on the surface the certificate
// placeholders become nothing. A "$" that starts none of them is dropped.
std::u16string expandAppearanceText(const Surface& surface, const std::u16string& text, bool issuerOrder,
                                    bool compactSerial);

}  // namespace PDF
