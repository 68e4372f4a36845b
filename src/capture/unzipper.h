#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// Unpacks the files of a zip archive into a folder (read with minizip). The print request
// uses it for an archive of PDFs that a web page sent, so the archive is hostile input:
//   - every file is written directly into the destination folder (folders inside the
//     archive are dropped) under a name of its own, "<entry number>-<file name>", the
//     entries counted from 1 in archive order; two entries x/doc.pdf and y/doc.pdf give
//     "1-doc.pdf" and "2-doc.pdf" and never overwrite each other or anything else;
//   - entries with an absolute name or a ".." component ('/' and '\' both separate) are
//     skipped with a log line, so nothing is created outside the destination folder;
//   - the number of entries and each entry's and the total uncompressed size are bounded
//     (Limits); sizes are counted while copying, a header is never trusted for them.
// The walk prints its progress lines ("file:%s", "dir:%s", "could not open file", ...) on
// the process's standard output, names escaped so that one entry gives one line.
class unzipper : public QObject {
    Q_OBJECT
public:
    explicit unzipper(QObject* parent = nullptr);

    // Bounds of one walk; a value below 1 stands for the setting's default.
    struct Limits {
        qint64 maxEntries = 0;
        qint64 maxEntrySize = 0;  // bytes
        qint64 maxTotalSize = 0;  // bytes

        // The limits of the INI file (group "print").
        static Limits fromSettings();
    };

    // How a walk ended.
    enum class Outcome {
        Complete,   // every entry was visited
        Failed,     // the archive could not be opened or read, or a file not written
        OverLimit,  // a limit was reached; the entry being copied was removed
        Stopped,    // the caller asked to stop; the entry being copied was removed
    };

    // Asked between entries and between the chunks of one: true ends the walk (the program
    // quits). An empty one never stops it.
    using StopCheck = std::function<bool()>;

    struct Extraction {
        // Absolute paths of the files written, in archive order.
        QStringList files;
        Outcome outcome = Outcome::Complete;
    };

    // Extracts every entry whose suffix (case-sensitive, without the dot) is in suffixes,
    // or every entry when suffixes is empty. A failure, a reached limit or a stop ends the walk
    // and leaves the files written so far (never a partly written one).
    static Extraction extract(const QString& zipPath, const QString& destinationFolder, const QStringList& suffixes,
                              const Limits& limits, const StopCheck& stopped = {});

    // The same with the INI file's limits; just the files written.
    static QStringList extractAll(QString zipPath, QString destinationFolder, QStringList suffixes);
};
