/*
 * Walks a zip archive once, front to back, and copies the wanted entries into one folder as
 * numbered files. minizip keeps a current entry inside the archive handle, so reading a header,
 * opening, reading data and stepping on all act on the position the walk has reached. For each
 * entry the name is judged first; only then is its data opened and copied in chunks, counted
 * against the limits. Two small owner classes close the entry and the archive on early returns
 * too, the entry first because it is declared later.
 */
#include "capture/unzipper.h"

#include <unzip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <vector>

#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"

namespace {

// Bytes copied from an entry to its file at a time.
constexpr int chunkSize = 81920;
// Bit 11 of an entry's general-purpose flags: its name is UTF-8.
constexpr uLong utf8NameFlag = 1u << 11;

// The open archive; closed when it goes.
class Archive {
public:
    // A failed open leaves a null handle, which the caller has to test through get(). The encoded
    // path is a temporary that lives just long enough for the call.
    explicit Archive(const QString& path) : handle(unzOpen64(QFile::encodeName(path).constData())) {}
    ~Archive()
    {
        if (handle)
            unzClose(handle);
    }
    // A copy would close the same handle a second time.
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    unzFile get() const { return handle; }

private:
    unzFile handle;
};

// The entry opened for reading; closed when it goes. close() reports a checksum mismatch.
class OpenEntry {
public:
    explicit OpenEntry(unzFile archive) : archive(archive), opened(unzOpenCurrentFile(archive) == UNZ_OK) {}
    ~OpenEntry() { close(); }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

    bool isOpen() const { return opened; }
    int close()
    {
        if (!opened)
            return UNZ_OK;
        // Cleared before the close, so the destructor does nothing after an explicit close(). Only
        // the first call can report an error; later ones return UNZ_OK.
        opened = false;
        return unzCloseCurrentFile(archive);
    }

private:
    unzFile archive;
    bool opened;
};

qint64 orDefault(qint64 value, const Setting::Number& setting)
{
    // 1 is the smallest value kept: 0 and -5 both give the default, which is parsed from the
    // setting's text.
    return value >= 1 ? value : QByteArray(setting.spec.defaultValue).toLongLong();
}

// What stands between '/' or '\' in an entry name.
QStringList componentsOf(const QString& name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Empty parts are kept: "a\b/c.pdf" gives "a", "b", "c.pdf", and "a/" gives "a" and "". Even
    // an empty name gives one part, so callers may take the last one without a check.
    return path.split(QLatin1Char('/'));
}

// Why an entry name may not be written below the destination folder, or null.
const char* unsafeReason(const QString& name)
{
    // The drive test needs no separator after the colon, so "C:doc.pdf" is refused like
    // "C:\doc.pdf".
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        (name.size() >= 2 && name.at(0).isLetter() && name.at(1) == QLatin1Char(':')))
        return "absolute name";
    // Whole components are compared: "a/../b.pdf" is refused, while "a..b.pdf" passes.
    if (componentsOf(name).contains(QStringLiteral("..")))
        return "\"..\" in the name";
    return nullptr;
}

QByteArray forOutput(const QString& name)
{
    return escapeForLog(name.toUtf8());
}

// The entry name; names are UTF-8 when the entry says so, else in the local code page.
QString entryName(const QByteArray& raw, uLong flags)
{
    // For example, flags 0x0808 have the bit set and 0x0008 do not.
    return (flags & utf8NameFlag) ? QString::fromUtf8(raw) : QFile::decodeName(raw);
}

}  // namespace

unzipper::unzipper(QObject* parent) : QObject(parent) {}

unzipper::Limits unzipper::Limits::fromSettings()
{
    // Values are passed on as read; extract() replaces those below 1.
    Limits limits;
    limits.maxEntries = Setting::read(Setting::zipMaxEntries);
    limits.maxEntrySize = Setting::read(Setting::zipMaxEntrySize);
    limits.maxTotalSize = Setting::read(Setting::zipMaxTotalSize);
    return limits;
}

QStringList unzipper::extractAll(QString zipPath, QString destinationFolder, QStringList suffixes)
{
    // The outcome is dropped here, so a short list can mean few matches or a walk that ended
    // early. Callers that must tell these apart need extract(), which also takes a stop check.
    return extract(zipPath, destinationFolder, suffixes, Limits::fromSettings()).files;
}

unzipper::Extraction unzipper::extract(const QString& zipPath, const QString& destinationFolder,
                                       const QStringList& suffixes, const Limits& limits, const StopCheck& stopped)
{
    // Calling an empty std::function throws, so it is tested first.
    const auto stopAsked = [&stopped] { return stopped && stopped(); };
    const qint64 maxEntries = orDefault(limits.maxEntries, Setting::zipMaxEntries);
    const qint64 maxEntrySize = orDefault(limits.maxEntrySize, Setting::zipMaxEntrySize);
    const qint64 maxTotalSize = orDefault(limits.maxTotalSize, Setting::zipMaxTotalSize);

    Extraction result;
    const auto fail = [&result](Outcome outcome) {
        // The returned copy still lists the files finished before this point.
        result.outcome = outcome;
        return result;
    };

    const Archive archive(zipPath);
    if (!archive.get())
        return fail(Outcome::Failed);
    unzFile zip = archive.get();

    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        std::printf("could not read file global info\n");
        return fail(Outcome::Failed);
    }
    // Compared as unsigned, so a huge count is too many rather than negative.
    if (global.number_entry > static_cast<ZPOS64_T>(maxEntries)) {
        logFormat(QtWarningMsg, "unzipper: %s holds %llu entries, more than the %lld allowed; nothing unpacked",
                  escapeForLog(zipPath).toUtf8().constData(), static_cast<unsigned long long>(global.number_entry),
                  maxEntries);
        return fail(Outcome::OverLimit);
    }

    const QDir destination(destinationFolder);
    std::vector<char> chunk(chunkSize);
    // Bytes accepted over all entries. It is raised only after the limit check, so it stays within
    // maxTotalSize and the subtractions below do not go negative.
    qint64 total = 0;
    for (ZPOS64_T index = 0; index < global.number_entry; ++index) {
        if (stopAsked())
            return fail(Outcome::Stopped);
        unz_file_info64 info;
        // The first call passes no buffers and only fetches the header, for the length of the
        // name.
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            std::printf("could not read file info\n");
            return fail(Outcome::Failed);
        }
        // The whole name (at most 64 KiB by the format), so that checks never see a cut one.
        QByteArray rawName(static_cast<int>(info.size_filename), '\0');
        if (unzGetCurrentFileInfo64(zip, &info, rawName.data(), info.size_filename, nullptr, 0, nullptr, 0) != UNZ_OK) {
            std::printf("could not read file info\n");
            return fail(Outcome::Failed);
        }
        const QString name = entryName(rawName, info.flag);
        // Judged for files and folders alike, but logged only for folders and for files that pass
        // the suffix filter.
        const char* unsafe = unsafeReason(name);

        // Only a trailing '/' marks a folder. A name like "a\" is treated as a file, and its empty
        // last component is caught below if the filter lets it through.
        if (name.endsWith(QLatin1Char('/'))) {
            std::printf("dir:%s\n", forOutput(name).constData());
            if (unsafe)
                logFormat(QtWarningMsg, "unzipper: folder %s skipped: %s", forOutput(name).constData(), unsafe);
            else
                destination.mkpath(name);
        } else if (suffixes.isEmpty() || suffixes.contains(QFileInfo(name).suffix())) {
            const QString fileName = componentsOf(name).constLast();
            if (!unsafe && (fileName.isEmpty() || fileName == QLatin1String(".")))
                unsafe = "no file name";
            if (unsafe) {
                logFormat(QtWarningMsg, "unzipper: entry %s skipped: %s", forOutput(name).constData(), unsafe);
            } else {
                std::printf("file:%s\n", forOutput(name).constData());
                // A header that announces too much is refused before anything is written; the
                // bytes are counted below all the same, as a header may say anything.
                if (info.uncompressed_size > static_cast<ZPOS64_T>(maxEntrySize) ||
                    info.uncompressed_size > static_cast<ZPOS64_T>(maxTotalSize - total)) {
                    // This ends the whole walk, not just the entry. With a total limit of 100 and
                    // 70 bytes already written, an entry announcing 40 is refused even if the
                    // entry limit allows it.
                    logFormat(QtWarningMsg, "unzipper: entry %s announces %llu bytes, more than allowed",
                              forOutput(name).constData(), static_cast<unsigned long long>(info.uncompressed_size));
                    return fail(Outcome::OverLimit);
                }
                // Opened before the output file is created, so an entry that cannot be opened
                // leaves no empty file behind.
                OpenEntry entry(zip);
                if (!entry.isOpen()) {
                    std::printf("could not open file\n");
                    return fail(Outcome::Failed);
                }
                // The number comes from the position in the archive, so skipped entries leave
                // gaps: "x/doc.pdf" at index 2 becomes "3-doc.pdf".
                QFile out(destination.filePath(QString::number(index + 1) + QLatin1Char('-') + fileName));
                // NewOnly makes the open fail if the file exists, for instance from an earlier
                // walk into the same folder. That path uses fail() and not drop(), which would
                // delete the existing file.
                if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                    std::printf("could not open destination file\n");
                    return fail(Outcome::Failed);
                }
                // Ends the walk with the partly written file removed.
                const auto drop = [&](Outcome outcome) {
                    out.close();
                    out.remove();
                    return fail(outcome);
                };
                qint64 written = 0;
                for (;;) {
                    // A large entry takes a while to unpack.
                    if (stopAsked())
                        return drop(Outcome::Stopped);
                    // Negative is an error, 0 the end of the entry, otherwise the number of bytes
                    // placed in chunk.
                    const int read = unzReadCurrentFile(zip, chunk.data(), chunkSize);
                    if (read < 0) {
                        std::printf("error %d\n", read);
                        return drop(Outcome::Failed);
                    }
                    if (read == 0)
                        break;
                    // Checked before the chunk is written, by subtraction so that no sum can
                    // overflow. With an entry limit of 100000, a first read of 81920 leaves 18080:
                    // a second read of 18080 passes, one of 18081 ends the walk.
                    if (read > maxEntrySize - written || read > maxTotalSize - total) {
                        logFormat(QtWarningMsg, "unzipper: entry %s unpacks to more than allowed; stopped",
                                  forOutput(name).constData());
                        return drop(Outcome::OverLimit);
                    }
                    written += read;
                    total += read;
                    if (out.write(chunk.data(), read) != read) {
                        logFormat(QtWarningMsg, "unzipper: could not write %s: %s",
                                  escapeForLog(out.fileName()).toUtf8().constData(),
                                  out.errorString().toUtf8().constData());
                        return drop(Outcome::Failed);
                    }
                }
                // Damaged data may end early or differ: the checksum is compared only once the
                // announced size has been read, so both have to match.
                const int closed = entry.close();
                if (closed != UNZ_OK || static_cast<ZPOS64_T>(written) != info.uncompressed_size) {
                    // When the close succeeds but the sizes differ there is no minizip code to
                    // print, so zlib's data error stands in.
                    std::printf("error %d\n", closed != UNZ_OK ? closed : Z_DATA_ERROR);
                    return drop(Outcome::Failed);
                }
                // QFile buffers writes, so a full disk may show only here; the file must not be
                // listed before this succeeds.
                if (!out.flush()) {
                    logFormat(QtWarningMsg, "unzipper: could not write %s: %s",
                              escapeForLog(out.fileName()).toUtf8().constData(),
                              out.errorString().toUtf8().constData());
                    return drop(Outcome::Failed);
                }
                out.close();
                // Made absolute because the destination may be relative to the current directory.
                // Listing comes last, so drop() never has to take a path back.
                result.files.append(QFileInfo(out.fileName()).absoluteFilePath());
            }
        }

        // Skipped entries must reach this step too, or the next round would read the same entry
        // again. The last entry does not step, since minizip reports the end of the list as
        // something other than UNZ_OK.
        if (index + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
            std::printf("cound not read next file\n");
            return fail(Outcome::Failed);
        }
    }
    // The outcome is still its initial Complete, also for an archive without entries.
    return result;
}
