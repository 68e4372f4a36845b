#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// A page from outside the program, accepted only when the detached signature that its server
// publishes beside it (the page's address up to its query, with ".sig" appended: Base64 text
// of an RSA signature over the page's SHA-256 or SHA-1 digest) verifies with the
// deployment's data-signature certificate (BrevantaLib::VerifyDataSignature).
//
// Page and signature are downloaded at once, with the server certificate verified, bounded
// by the download settings (INI group "download": "timeout", "maxSize"). The caller gets the
// very bytes that were verified, so it shows them (with the page's address as base) instead
// of fetching the page a second time.
//
// fetch blocks until both downloads have ended while it processes the calling thread's
// events, so it may be called on the GUI thread. A refusal is logged (critical) here.
class SignedPage {
public:
    static SignedPage fetch(const QUrl& url);

    // Where the signature of url lies: its text cut before the first "?" (when that is not
    // the first character), without a fragment, with ".sig" appended.
    static QUrl signatureUrl(const QUrl& url);

    bool verified = false;
    // The verified page; empty when refused.
    QByteArray content;
    // Empty when verified, else "Signature check failed - <url>.sig does not match <url>".
    QString error;
};
