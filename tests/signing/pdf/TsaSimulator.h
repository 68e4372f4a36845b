#pragma once

#include <QString>

#include "NetPeers.h"
#include "TestPki.h"

// The simulated RFC 3161 authority (tools/rfc3161-tsa.py) on a free loopback port, with
// its own PKI: "TSA Root" in the user's ROOT store, the authority's certificate issued by it
// (timeStamping), and a self-signed "Rogue TSA" that no store trusts. The host 127.0.0.1 is
// added to the allowed time-stamping hosts.
class TsaSimulator {
public:
    // keyType of the authority's key: "rsa" (2048 bits) or "rsa4096"; each token carries
    // extraCertificates more certificates of about 3 kB each, to make it large.
    explicit TsaSimulator(const QString& keyType = "rsa", int extraCertificates = 0);

    bool running() const { return started; }
    // The URL of one of the simulator's answers ("granted", "modified", ...).
    QString url(const QString& answer) const;
    // How many queries have arrived.
    int queries() const;

    TestPki pki;
    QString rootPath;

private:
    PeerProcess peer;
    QString log;  // one line per query
    bool started = false;
};
