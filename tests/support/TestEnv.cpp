/*
 * Gives tests their files, ports and child processes. Folders lie below the path in
 * ZENTREL_TEST_ROOT, which has to be set before the first call. Waiting goes through waitFor(),
 * which calls processEventsFor() between checks, so Qt objects of the test keep working meanwhile;
 * run() instead blocks until its program ends or times out.
 */
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdlib>

#include "GroupProcess.h"

namespace TestEnv {

QString root()
{
    return QString::fromLocal8Bit(qgetenv("ZENTREL_TEST_ROOT"));
}

QString makeDir(const QString& name)
{
    QString path = root() + "/" + name;
    // A second call with the same name empties the folder the first one gave.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QString writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Ends the test program at once, so no test goes on without its input; readFile() instead
    // gives an empty array for a file it cannot open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(data);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

namespace {

// A "Name:   N kB" line of a process's /proc status, in bytes; -1 when it cannot be read.
qint64 statusBytes(qint64 pid, const char* name)
{
    const QString status = QString::fromLatin1(readFile(QString("/proc/%1/status").arg(pid)));
    // "VmRSS:    1234 kB" captures 1234 and gives 1263616 bytes.
    const QRegularExpressionMatch match =
        QRegularExpression(QString("%1:\\s+(\\d+) kB").arg(QLatin1String(name))).match(status);
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

}  // namespace

qint64 residentBytes(qint64 pid)
{
    return statusBytes(pid, "VmRSS");
}

qint64 peakResidentBytes(qint64 pid)
{
    return statusBytes(pid, "VmHWM");
}

quint16 freePort()
{
    // The ports come from below the kernel's ephemeral range (32768 and up), where neither the
    // local end of an outgoing connection nor a peer listening on port 0 takes its port, and
    // each test process draws from its own band (by process id, from a random start), so tests
    // running side by side rarely pick the same port in the moment before their server binds it.
    constexpr int kFirstPort = 20000;
    constexpr int kBandWidth = 64;
    constexpr int kBands = (32768 - kFirstPort) / kBandWidth;
    static int next = QRandomGenerator::global()->bounded(kBandWidth);
    // There are 199 bands: process id 1000 gets band 5, ports 20320 to 20383. The last band ends
    // at 32735, still below the ephemeral range.
    const int band = int(QCoreApplication::applicationPid() % kBands);
    for (int tries = 0; tries < kBandWidth; ++tries) {
        // next keeps counting across calls and wraps within the band, so a port just handed out
        // comes up again only after the other 63.
        const auto port = quint16(kFirstPort + band * kBandWidth + next++ % kBandWidth);
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // Every port of the band is taken: the kernel picks one.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

quint16 announcedPort(QProcess& server, const QString& announcement, QByteArray* output, int timeoutMs)
{
    QByteArray printed;
    const QRegularExpression pattern(announcement, QRegularExpression::MultilineOption);
    quint16 port = 0;
    const bool up = waitFor(
        [&] {
            // Ends the wait early when the server has died; the state is checked again below,
            // which turns this into 0. The caller must have waited for the start, as a process
            // still starting is not Running either.
            if (server.state() != QProcess::Running)
                return true;
            if (port == 0) {
                // Output is gathered across calls, since an announcement may arrive in pieces.
                printed += server.readAllStandardOutput();
                const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(printed));
                if (!match.hasMatch())
                    return false;
                port = quint16(match.captured(1).toUInt());
            }
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        },
        timeoutMs);
    if (output)
        *output += printed;
    return up && server.state() == QProcess::Running ? port : 0;
}

QString builtProgram(const QString& name)
{
    return QFileInfo(QString::fromUtf8(ZENTREL_PROGRAM)).absolutePath() + "/" + name;
}

int run(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs, QByteArray* err)
{
    GroupProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    // A program that reads its standard input sees its end instead of waiting until the time-out.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.killGroup();
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    // A crash also gives -1, but with out and err filled, unlike a time-out.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool processEnded(QProcess& process, int timeoutMs)
{
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(timeoutMs);
    // A program that failed to start is NotRunning too; only the error tells it apart.
    return process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart;
}

void processEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    // Events are processed at least once, even for 0 ms.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    } while (t.elapsed() < ms);
}

}  // namespace TestEnv
