// reader-standin: stands in for the PDF reader that the print plug-in starts. Started without
// arguments it offers the DDE service "AcroView" + kind + major version on the topic
// "control", prints what FilePrintSilent / FilePrintTo commands name with `lp` (argv, no
// shell; acknowledged only when lp succeeded) and ends after [AppExit()]. `--file-version`
// prints its version and ends.
//
// Switches come from the INI file beside the path it was started by (that path plus
// ".ini"), so that several copies (symbolic links) can play different readers:
//   version=17     major version        kind=R         R Reader, A Acrobat
//   delay=0        seconds before the service is offered
//   refuse=false   acknowledge every command as not processed
//   hang=false     never acknowledge a command
//   ignoreExit=false  stay after [AppExit()]
//   exitCode=0     exit status on [AppExit()]
//   idle=600       seconds to wait for a conversation before ending
//   journal=       file to which each step is appended (one line each)
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTextStream>
#include <QThread>
#include <cstdio>

#include "ReaderCommands.h"
#include "platform/dde/Dde.h"

namespace {

struct Switches {
    int version = 17;
    QString kind = "R";
    double delay = 0;
    bool refuse = false;
    bool hang = false;
    bool ignoreExit = false;
    int exitCode = 0;
    int idleSeconds = 600;
    QString journal;
};

Switches readSwitches(const QString& startedAs)
{
    Switches s;
    const QString file = startedAs + ".ini";
    if (!QFileInfo::exists(file))
        return s;
    QSettings ini(file, QSettings::IniFormat);
    s.version = ini.value("version", s.version).toInt();
    s.kind = ini.value("kind", s.kind).toString();
    s.delay = ini.value("delay", s.delay).toDouble();
    s.refuse = ini.value("refuse", s.refuse).toBool();
    s.hang = ini.value("hang", s.hang).toBool();
    s.ignoreExit = ini.value("ignoreExit", s.ignoreExit).toBool();
    s.exitCode = ini.value("exitCode", s.exitCode).toInt();
    s.idleSeconds = ini.value("idle", s.idleSeconds).toInt();
    s.journal = ini.value("journal").toString();
    return s;
}

class Journal {
public:
    explicit Journal(const QString& path) : path(path) {}
    void write(const QString& line) const
    {
        std::fprintf(stderr, "reader-standin: %s\n", qPrintable(line));
        if (path.isEmpty())
            return;
        QFile file(path);
        if (file.open(QIODevice::Append | QIODevice::Text))
            QTextStream(&file) << line << '\n';
    }

private:
    QString path;
};

// Prints file with lp, on printer when one is named; true when lp succeeded.
bool print(const QString& file, const QString& printer, const Journal& journal)
{
    QStringList arguments;
    if (!printer.isEmpty())
        arguments << "-d" << printer;
    arguments << "--" << file;
    QProcess lp;
    lp.start("lp", arguments);
    const bool ran = lp.waitForFinished(60000) && lp.exitStatus() == QProcess::NormalExit;
    const bool ok = ran && lp.exitCode() == 0;
    journal.write(QStringLiteral("lp %1: %2").arg(arguments.join(' '), ok ? "ok" : "failed"));
    return ok;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const Switches switches = readSwitches(QString::fromLocal8Bit(argv[0]));
    if (QCoreApplication::arguments().contains("--file-version")) {
        std::printf("%d.0.0\n", switches.version);
        return 0;
    }
    const Journal journal(switches.journal);
    journal.write(QStringLiteral("pid %1").arg(::getpid()));
    if (switches.delay > 0)
        QThread::msleep(static_cast<unsigned long>(switches.delay * 1000));

    const std::string service = "AcroView" + switches.kind.toStdString() + std::to_string(switches.version);
    Platform::Dde::Server server;
    std::string error;
    if (!server.offer(service, "control", &error)) {
        journal.write(
            QStringLiteral("cannot offer %1: %2").arg(QString::fromStdString(service), QString::fromStdString(error)));
        return 1;
    }
    journal.write(QStringLiteral("offers %1").arg(QString::fromStdString(service)));

    bool exitAsked = false;
    const auto execute = [&](const std::u16string& text) {
        const QString command = QString::fromStdU16String(text);
        journal.write("execute " + command);
        if (switches.hang) {
            journal.write("hangs");
            for (;;)
                QThread::sleep(60);
        }
        if (switches.refuse)
            return false;
        std::vector<ReaderCommand> commands;
        if (!parseReaderCommands(command, commands))
            return false;
        for (const ReaderCommand& c : commands) {
            if (c.name == "FilePrintSilent" && c.arguments.size() == 1) {
                if (!print(c.arguments[0], QString(), journal))
                    return false;
            } else if (c.name == "FilePrintTo" && c.arguments.size() == 4) {
                if (!print(c.arguments[0], c.arguments[1], journal))
                    return false;
            } else if (c.name == "AppExit" && c.arguments.isEmpty()) {
                exitAsked = true;
            } else {
                return false;
            }
        }
        return true;
    };

    while (!(exitAsked && !switches.ignoreExit)) {
        if (!server.serveOne(execute, switches.idleSeconds * 1000)) {
            journal.write("idle, ends");
            return 0;
        }
        if (exitAsked && switches.ignoreExit)
            journal.write("ignores [AppExit()]");
    }
    journal.write(QStringLiteral("exits %1").arg(switches.exitCode));
    return switches.exitCode;
}
