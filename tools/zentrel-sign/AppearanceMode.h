#pragma once

#include <QByteArray>

// zentrel-sign's drawing-only mode: the first visual representation of a PDF signing request
// drawn as the signer would draw it, as a PNG. The request's first certificate filter, when it
// has one, names the certificate whose texts fill the placeholders. Empty on failure, with the
// reason on standard error.
QByteArray drawAppearance(const QByteArray& body);
