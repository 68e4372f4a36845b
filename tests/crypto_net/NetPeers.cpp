/*
 * Runs the servers that network tests talk to as child processes and prepares the data they serve.
 * Each start function builds a command line and gives it to PeerProcess::start, which returns true
 * once the server is reachable. A PeerProcess holds one child at a time and kills it on stop, on a
 * new start and on destruction.
 */
#include "NetPeers.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include "TestEnv.h"

PeerProcess::~PeerProcess()
{
    stop();
}

// Port 0 means the child picks a port and prints a line such as "PORT 40123", which is read from
// its output. With a fixed port, connections are tried for up to 15 seconds. On failure error_
// holds the reason.
bool PeerProcess::start(const QString& program, const QStringList& args, quint16 port)
{
    stop();
    port_ = port;
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(program, args);
    if (!process_->waitForStarted(10000)) {
        error_ = "cannot start " + program;
        return false;
    }
    QByteArray output;
    bool up = false;
    if (port_ == 0) {
        port_ = TestEnv::announcedPort(*process_, QStringLiteral("^PORT (\\d+)$"), &output);
        up = port_ != 0;
    } else {
        up = TestEnv::waitFor(
            [&] {
                QTcpSocket socket;
                socket.connectToHost("127.0.0.1", port_);
                // A child that has exited also ends the wait, so a crash does not cost the full 15
                // seconds. The state is therefore tested again below.
                return process_->state() != QProcess::Running || socket.waitForConnected(200);
            },
            15000);
    }
    if (!up || process_->state() != QProcess::Running) {
        // The first part is what was already read while looking for the port line, the second what
        // is still waiting.
        error_ = program + " did not come up: " + QString::fromLocal8Bit(output + process_->readAll());
        return false;
    }
    return true;
}

void PeerProcess::stop()
{
    // Makes a second stop, or one before any start, do nothing.
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();  // by its pid
        // Waits until the child is gone, so that its port is released before a next start.
        process_->waitForFinished(5000);
    }
    process_.reset();
}

namespace NetPeers {

// The system's Python, which has the packages the peers need (pyftpdlib), even when another
// python3 comes first on PATH.
QString python()
{
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

QString scriptDir()
{
    // Beside this file, for the tests of other folders that start these peers too.
    return QStringLiteral(ZENTREL_SOURCE_DIR "/tests/crypto_net");
}

bool startHttp(PeerProcess& peer, const QString& folder, quint16 port, const QString& log)
{
    QStringList args{scriptDir() + "/http_peer.py", QString::number(port), folder};
    if (!log.isEmpty())
        args << log;
    return peer.start(python(), args, port);
}

bool startFtp(PeerProcess& peer, const QString& folder, quint16 port)
{
    return peer.start(python(), {scriptDir() + "/ftp_peer.py", QString::number(port), folder}, port);
}

// Accepts connections and never answers, for clients that have to time out. With a log, a
// connection adds one REQUEST line on its first data.
bool startSilent(PeerProcess& peer, const QString& log)
{
    // Each connection is held by a thread of its own that reads (and logs) what it is sent; the
    // readiness probe, which sends nothing, is not logged.
    const QString script =
        "import socket,sys,threading\n"
        "def hold(c):\n"
        "    first = True\n"
        "    while True:\n"
        "        data = c.recv(65536)\n"
        "        if not data: return\n"
        "        if first and len(sys.argv) > 1:\n"
        "            with open(sys.argv[1], 'a') as f: f.write('REQUEST\\n')\n"
        "        first = False\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', 0)); s.listen(8)\n"
        "print('PORT %d' % s.getsockname()[1], flush=True)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    threading.Thread(target=hold, args=(c,), daemon=True).start()\n";
    QStringList args{"-c", script};
    // After -c, Python puts the next argument at sys.argv[1], where the script looks for the log
    // file.
    if (!log.isEmpty())
        args << log;
    return peer.start(python(), args, 0);
}

bool startSlapd(PeerProcess& peer, const QString& work, const QByteArray& ldif, quint16 port)
{
    const QString db = work + "/db";
    QDir().mkpath(db);
    const QByteArray conf =
        "include /etc/ldap/schema/core.schema\n"
        "pidfile " +
        work.toLocal8Bit() +
        "/slapd.pid\n"
        "modulepath /usr/lib/ldap\n"
        "moduleload back_mdb\n"
        "database mdb\n"
        "suffix \"o=Test\"\n"
        "rootdn \"cn=admin,o=Test\"\n"
        "directory " +
        db.toLocal8Bit() +
        "\n"
        "maxsize 10485760\n"
        "access to * by * read\n";
    TestEnv::writeFile(work + "/slapd.conf", conf);
    TestEnv::writeFile(work + "/data.ldif", ldif);
    QByteArray out;
    // The database is filled before the server starts, because slapadd works on the files
    // directly.
    if (TestEnv::run("slapadd", {"-f", work + "/slapd.conf", "-l", work + "/data.ldif"}, &out, 30000, &out) != 0)
        return false;
    // slapd prints no PORT line, so a port has to be chosen here instead of passing 0 on.
    if (port == 0)
        port = TestEnv::freePort();
    // The -d option keeps slapd in the foreground, so the process that stop kills is the server
    // itself.
    return peer.start("slapd", {"-f", work + "/slapd.conf", "-h", QString("ldap://127.0.0.1:%1/").arg(port), "-d", "0"},
                      port);
}

bool makePki(const QString& folder, const QString& distributionPoints, const QStringList& moreLeaves,
             const QString& caSubject)
{
    QStringList args{
        scriptDir() + "/make_pki.sh", folder,
        distributionPoints.isEmpty() ? QStringLiteral("URI:http://127.0.0.1/crl.der") : distributionPoints};
    args << moreLeaves;
    // The script inherits this variable. It is removed after the run so that the next call does
    // not pick up the same subject.
    if (!caSubject.isEmpty())
        qputenv("CA_SUBJECT", caSubject.toUtf8());
    const int rc = TestEnv::run("sh", args);
    qunsetenv("CA_SUBJECT");
    return rc == 0 && QFile::exists(folder + "/crl.der");
}

void clearProxyEnvironment()
{
    // Tools differ in which spelling they read, so both are cleared. Children started later
    // inherit the change.
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "FTP_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
}

}  // namespace NetPeers
