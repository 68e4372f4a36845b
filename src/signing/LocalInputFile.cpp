/*
 * Settles during construction whether a named file may be read: both public constructors delegate
 * to the private one, which opens the file, then checks its size. Later reads draw on that same
 * open file and share one counter, done, which keeps them within the accepted size.
 */
#include "signing/LocalInputFile.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <algorithm>

#include "base/SettingsRegistry.h"
#include "base/StringTools.h"

namespace {

std::string localPathOf(const std::string& input)
{
    return startsWithNoCase(input, "file:") ? QUrl(QString::fromStdString(input)).toLocalFile().toStdString() : input;
}

}  // namespace

LocalInputFile::LocalInputFile(const std::string& input) : LocalInputFile(input, sizeLimit(), true) {}

LocalInputFile::LocalInputFile(const std::string& input, std::int64_t largest) : LocalInputFile(input, largest, false)
{
}

LocalInputFile::LocalInputFile(const std::string& input, std::int64_t limit, bool setting)
    : localPath(localPathOf(input)), file(localPath)
{
    if (!file.isOpen()) {
        refusedFile = file.notRegular();
        error = file.errorText();
        return;
    }
    // A limit of 0 or less switches the check off, and a file of exactly limit bytes passes.
    if (limit > 0 && file.size() > limit) {
        refusedFile = true;
        error = localPath + " is larger than the limit of " + std::to_string(limit) + " bytes" +
                (setting ? " (signing/maxLocalInputSize)" : "");
    }
}

bool LocalInputFile::readAll(void* data)
{
    // A whole read must come first: once read() has taken bytes, this returns false and leaves
    // errorText as it was.
    if (!isOpen() || done != 0)
        return false;
    if (file.size() > 0 && !file.readExactly(data, std::size_t(file.size()))) {
        error = localPath + ": the file could not be read whole";
        return false;
    }
    done = file.size();
    return true;
}

std::int64_t LocalInputFile::read(void* data, std::size_t size)
{
    if (!isOpen())
        return -1;
    // With 10000 bytes accepted and 8192 done, a request for 4096 is cut to 1808.
    const std::int64_t got =
        file.read(data, std::size_t(std::min<std::int64_t>(std::int64_t(size), file.size() - done)));
    if (got > 0)
        done += got;
    return got;
}

bool LocalInputFile::readAll(std::string& out)
{
    // The string gets its full size first because the other overload writes size() bytes through
    // the bare pointer.
    out.assign(std::size_t(isOpen() ? file.size() : 0), '\0');
    if (readAll(out.data()))
        return true;
    out.clear();
    return false;
}

std::int64_t LocalInputFile::sizeLimit()
{
    // A value that is no size at all reads as the default.
    const std::int64_t limit = Setting::read(Setting::maxLocalInputSize);
    return limit > 0 ? limit : QByteArray(Setting::maxLocalInputSize.spec.defaultValue).toLongLong();
}
