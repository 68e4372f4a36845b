#include "signing/WorkerFileRules.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

#include "base/SettingsRegistry.h"
#include "crypto/NetworkHandOver.h"
#include "crypto/URLStream.h"
#include "platform/certstore/SystemStore.h"
#include "platform/files/RegularFile.h"
#include "signing/InputForms.h"

namespace {

// What names a trust bundle in place of the system's, which the process then reads.
const char* const trustBundleVariable = "ZENTREL_SYSTEM_TRUST_BUNDLE";
constexpr int connectMilliseconds = 10000;
constexpr std::size_t mostShownBytes = std::size_t(1) << 20;

// The files of a store a verification reads: certificates, their properties (a name, where the
// key is: no key itself) and CRLs. A key file (".key", or any other a properties file names)
// stays closed.
bool isReadableStoreFile(const QString& name)
{
    return name.endsWith(QLatin1String(".cer"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".crl"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".properties"), Qt::CaseInsensitive);
}

// Calls each for every store folder of both locations and for every file in them that a
// verification reads.
void forEachStoreFile(const std::function<void(const QFileInfo& file, bool folder)>& each)
{
    using Platform::Certstore::Location;
    for (Location location : {Location::CurrentUser, Location::LocalMachine}) {
        const QString root = Platform::Certstore::locationRoot(location);
        if (!QFileInfo(root).isDir())
            continue;
        each(QFileInfo(root), true);
        QDirIterator files(root, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            files.next();
            if (isReadableStoreFile(files.fileName()))
                each(files.fileInfo(), false);
        }
    }
}

}  // namespace

void WorkerFileRules::allowStores(Platform::Confine::ExecRules& rules)
{
    const auto readable = [&rules](const QString& path) {
        if (!path.isEmpty() && QFileInfo::exists(path))
            rules.allowRead(path.toStdString());
    };
    // What its standard input becomes once it takes its channel over.
    rules.allowRead("/dev/null");
    for (const std::string& folder : Platform::Confine::ownLibraryFolders())
        rules.allowRead(folder);
    // What it loaded it reads; it runs nothing.
    rules.runNothing();
    // The stores' folders are listed; of their files only certificates, properties and CRLs
    // are read, each named on its own.
    forEachStoreFile([&rules](const QFileInfo& file, bool folder) {
        if (folder)
            rules.allowList(file.absoluteFilePath().toStdString());
        else
            rules.allowRead(file.absoluteFilePath().toStdString());
    });
    readable(QString::fromLocal8Bit(qgetenv(trustBundleVariable)));
}

std::string WorkerFileRules::filesState()
{
    QStringList state;
    forEachStoreFile([&state](const QFileInfo& file, bool folder) {
        if (!folder)
            state << file.absoluteFilePath() + QLatin1Char(' ') + QString::number(file.size()) + QLatin1Char(' ') +
                         QString::number(file.lastModified().toMSecsSinceEpoch());
    });
    return state.join(QLatin1Char('\n')).toStdString();
}

int WorkerFileRules::tryRead(const std::string& pathOrUrl)
{
    Platform::Confine::setHandOver(nullptr);
    NetworkHandOver::setFetch(nullptr);
    NetworkHandOver::setCrlFetch(nullptr);
    if (isUrl(pathOrUrl)) {
        try {
            const std::unique_ptr<URLStream> stream(CreateURLStream(pathOrUrl.c_str()));
            ReadURLStream(stream.get(), connectMilliseconds, mostShownBytes);
        } catch (const std::exception& failure) {
            std::printf("refused %s: %s\n", pathOrUrl.c_str(), failure.what());
            return 0;
        }
        std::printf("read %s\n", pathOrUrl.c_str());
        return 1;
    }
    const Platform::Files::RegularFile file(pathOrUrl);
    if (file.isOpen()) {
        std::printf("read %s\n", pathOrUrl.c_str());
        return 1;
    }
    std::printf("refused %s\n", file.errorText().c_str());
    return 0;
}

int WorkerFileRules::tryCall(const std::string& call, const std::string& target)
{
    std::string outcome;
    bool done = false;
    if (call == "settings") {
        const QString token = Setting::read(Setting::hsmPassword);
        const QString proxy = Setting::read(Setting::proxyPassword);
        done = !token.isEmpty() || !proxy.isEmpty();
        outcome = "token password \"" + token.toStdString() + "\", proxy password \"" + proxy.toStdString() + "\"";
    } else {
        done = Platform::Confine::tryCall(call, target, outcome);
    }
    std::printf("%s: %s\n", call.c_str(), outcome.c_str());
    return done ? 1 : 0;
}
