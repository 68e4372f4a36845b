#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

// zentrel-sign run on one request body, as a page's request reaches the controllers (in
// workingDirectory, where it finds its settings, when one is given).
struct SignRun {
    int exitCode = -1;
    // The JSON reply on standard output.
    QJsonObject reply;
    // Standard output and error, for messages.
    QByteArray out;
};

inline SignRun zentrelSign(const QStringList& args, const QJsonObject& body, int timeoutMs = 120000,
                           const QString& workingDirectory = QString())
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), args);
    SignRun run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(QJsonDocument(body).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    const QByteArray out = process.readAllStandardOutput();
    run.reply = QJsonDocument::fromJson(out).object();
    run.out = out + process.readAllStandardError();
    return run;
}
