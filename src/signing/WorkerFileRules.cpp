#include "signing/WorkerFileRules.h"

#include <QFileInfo>
#include <QString>
#include <string>

#include "base/SettingsRegistry.h"
#include "platform/certstore/SystemStore.h"

namespace {

// What names a trust bundle in place of the system's, which the process then reads.
const char* const trustBundleVariable = "ZENTREL_SYSTEM_TRUST_BUNDLE";

}  // namespace

void WorkerFileRules::allowStoresAndSettings(Platform::Confine::ExecRules& rules)
{
    const auto readable = [&rules](const QString& path) {
        if (!path.isEmpty() && QFileInfo::exists(path))
            rules.allowRead(path.toStdString());
    };
    // What its standard input becomes once it takes its channel over.
    rules.allowRead("/dev/null");
    for (const std::string& folder : Platform::Confine::ownLibraryFolders())
        rules.allowRead(folder);
    readable(Setting::iniFilePath());
    readable(Platform::Certstore::locationRoot(Platform::Certstore::Location::CurrentUser));
    readable(Platform::Certstore::locationRoot(Platform::Certstore::Location::LocalMachine));
    readable(QString::fromLocal8Bit(qgetenv(trustBundleVariable)));
    // Its own status (the memory it came to). Other processes' memory, environment and
    // descriptors there stay closed: they take a right to trace, which its rules deny.
    readable(QStringLiteral("/proc"));
    // The user's CA store is made here if it is not there.
    const auto caStore =
        Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, QStringLiteral("CA"), false);
    if (caStore)
        rules.allowWrite(caStore->folder().toStdString());
}
