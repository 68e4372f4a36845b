/*
 * Words the start-up faults as texts and delivers them. The text builders only return strings,
 * while warn() writes one to the process's original standard error and to the log. report() goes
 * through warn() first and then adds a message box if windows can be seen, so the text is out
 * before any GUI work begins. The box needs a QApplication: report() uses the running one or makes
 * a short-lived one.
 */
#include "host/StartFailure.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include "api/RequestMapper.h"
#include "base/LogFormat.h"
#include "base/Translator.h"
#include "platform/stdcapture/StdStreamCapture.h"

namespace {

bool isDisplayLess(const QString& platform)
{
    // Platform names may carry options after a colon: "offscreen:x" is compared as "offscreen".
    const QString name = platform.section(QLatin1Char(':'), 0, 0);
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

// Whether Qt would show windows to someone, decided before an application object exists:
// the platform asked for, else a display to connect to.
bool desktopExpected(int argc, char** argv)
{
    // The bound leaves room for a value, so a trailing "-platform" without one is passed over. The
    // first option that has a value decides, ahead of the environment.
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-platform" || arg == "--platform")
            return !isDisplayLess(QString::fromLocal8Bit(argv[i + 1]));
    }
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return !isDisplayLess(platform);
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Needs a live QApplication on the calling thread and blocks until the box is closed.
void showBox(const QString& text)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QString::fromUtf8(RequestMapper::productTitle));
    box.setText(text);
    // Plain text keeps Qt from taking a path or system error with angle brackets for rich text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    QPushButton* ok = box.addButton(Translator::translate(168, QStringLiteral("OK")), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.exec();
}

}  // namespace

namespace StartFailure {

QString missingIni(const QString& fileName, const QStringList& folders)
{
    QString text = QStringLiteral("Cannot start: no %1 was found. It was looked for in these folders:\n").arg(fileName);
    for (const QString& folder : folders)
        text += QStringLiteral("  %1\n").arg(QDir::cleanPath(folder));
    text += QStringLiteral("Put the configuration file in one of them (the package installs /etc/%1).").arg(fileName);
    return text;
}

QString portRanges(const QList<int>& ports)
{
    QStringList parts;
    for (int i = 0; i < ports.size();) {
        int j = i;
        // Only neighbours that rise by exactly one join a run, so the order given matters and
        // duplicates stay apart: 8080, 8081, 8082, 9000 gives "8080-8082, 9000", but 8081, 8080
        // gives "8081, 8080".
        while (j + 1 < ports.size() && ports[j + 1] == ports[j] + 1)
            ++j;
        parts << (j > i ? QStringLiteral("%1-%2").arg(ports[i]).arg(ports[j]) : QString::number(ports[i]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString noPort(const QList<int>& tried, bool inUse, const QString& error, const QString& iniPath)
{
    if (tried.isEmpty())
        return QStringLiteral("Cannot start: %1 names no ports to listen on (key \"ports\" of group [listener]).")
            .arg(iniPath);
    const QString ports = portRanges(tried);
    const QString which =
        tried.size() == 1 ? QStringLiteral("port %1").arg(ports) : QStringLiteral("ports %1").arg(ports);
    if (inUse)
        return QStringLiteral(
                   "Cannot start: %1 on 127.0.0.1 %2 held by another program. Quit that program, or give "
                   "other ports in [listener] ports of %3.")
            .arg(which, tried.size() == 1 ? QStringLiteral("is") : QStringLiteral("are all"), iniPath);
    // One arg() call with all three values fills the places in a single pass, so a "%1" inside the
    // error or path is not replaced in turn.
    return QStringLiteral(
               "Cannot start: cannot listen on 127.0.0.1, %1 (tried %2; ports are set in [listener] ports "
               "of %3).")
        .arg(error, which, iniPath);
}

QString noCertificate(const QString& reason, const QString& iniPath)
{
    return QStringLiteral(
               "The localhost certificate of the HTTPS listener cannot be made: %1. The listener serves plain "
               "HTTP until it can: make room on that disk or let this user write that folder, or name other "
               "files in [listener] sslCertFile, sslKeyFile, sslRootFile and sslRootFileCER of %2.")
        .arg(reason, iniPath);
}

void warn(const QString& text)
{
    // While the log runs it takes the standard streams: the terminal gets the text through the
    // stream the process had.
    const QByteArray line = "zentrel: " + text.toUtf8() + "\n";
    Platform::StdStreamCapture::writeOriginalError(line.constData(), size_t(line.size()));
    // The text goes in as an argument, not as the format, because paths in it may contain percent
    // signs.
    logFormat(QtCriticalMsg, "%s", qUtf8Printable(text));
}

void report(const QString& text, int& argc, char** argv)
{
    warn(text);

    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app) {
        if (!isDisplayLess(QGuiApplication::platformName()))
            showBox(text);
        return;
    }
    // A second application object cannot exist beside a non-GUI one, and QApplication aborts the
    // process when it finds no display, so both cases end with the text from warn().
    if (QCoreApplication::instance() || !desktopExpected(argc, argv))
        return;
    // QApplication keeps the reference to argc, which is why report() takes it by reference.
    QApplication boxOnly(argc, argv);
    showBox(text);
}

}  // namespace StartFailure
