#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// Real peers for the network tests, each a process on 127.0.0.1 with a free port, started by
// the test and killed by its pid when the object goes.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts program and waits until port accepts connections; with port 0, a peer that took
    // a port of the system's choice and names it on a line "PORT <n>" of its output. False
    // (with the peer's output in errorText()) when it does not come up.
    bool start(const QString& program, const QStringList& args, quint16 port);
    void stop();
    quint16 port() const { return port_; }
    QString errorText() const { return error_; }

private:
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString error_;
};

namespace NetPeers {

// The folder of the peer scripts (beside this file).
QString scriptDir();

// Peers listen on port, or on one of the system's choice when port is 0: a port picked
// beforehand could be taken by another test's peer first, and the test would talk to that one.
// python3 http_peer.py serving folder; with log, each request line is appended to that file.
bool startHttp(PeerProcess& peer, const QString& folder, quint16 port = 0, const QString& log = QString());
// python3 ftp_peer.py (anonymous, read-only) serving folder.
bool startFtp(PeerProcess& peer, const QString& folder, quint16 port = 0);
// A TCP server that accepts connections and never answers; with log, a line "REQUEST" is
// appended to that file for each connection that sends it something.
bool startSilent(PeerProcess& peer, const QString& log = QString());
// slapd with suffix o=Test loaded from ldif (a folder below work holds its database).
bool startSlapd(PeerProcess& peer, const QString& work, const QByteArray& ldif, quint16 port = 0);

// A CA, a revoked leaf with the given CRL distribution points ("URI:<url>,URI:<url>";
// "none": no extension) and the CRL in folder: ca.pem/.der, leaf.pem/.der, crl.pem,
// crl.der. moreLeaves: pairs of name and distribution points for further leaves
// (<name>.der, not revoked). caSubject: the CA's subject in openssl's form.
bool makePki(const QString& folder, const QString& distributionPoints = QString(),
             const QStringList& moreLeaves = QStringList(), const QString& caSubject = QString());

// Removes proxy variables from the environment so loopback peers are reached directly.
void clearProxyEnvironment();

}  // namespace NetPeers
