#include "XmlWorkerConfinement.h"

#include <QFileInfo>
#include <QString>

#include "ParentQuestions.h"
#include "base/GuiTexts.h"
#include "base/SettingsRegistry.h"
#include "crypto/NSSManager.h"
#include "platform/certstore/SystemStore.h"
#include "platform/confine/Confine.h"
#include "signing/BrevantaLib.h"
#include "signing/LocalInputFile.h"
#include "xmlsig/BrevantaLibXml.h"

namespace {

// What names a trust bundle in place of the system's, which the certificate stores then read.
const char* const trustBundleVariable = "ZENTREL_SYSTEM_TRUST_BUNDLE";

void prepareRules(Platform::Confine::ExecRules& rules)
{
    const auto readable = [&rules](const QString& path) {
        if (!path.isEmpty() && QFileInfo::exists(path))
            rules.allowRead(path.toStdString());
    };
    // What its standard input became once it took its channel over.
    rules.allowRead("/dev/null");
    for (const std::string& folder : Platform::Confine::ownLibraryFolders())
        rules.allowRead(folder);
    // Its settings, the certificate stores of the user and the machine (with the CRLs they hold),
    // and a trust bundle put in place of the system's.
    readable(Setting::iniFilePath());
    readable(Platform::Certstore::locationRoot(Platform::Certstore::Location::CurrentUser));
    readable(Platform::Certstore::locationRoot(Platform::Certstore::Location::LocalMachine));
    readable(QString::fromLocal8Bit(qgetenv(trustBundleVariable)));
    // Its own status (the memory it came to). Other processes' memory, environment and
    // descriptors there stay closed: they take a right to trace, which its rules deny.
    readable(QStringLiteral("/proc"));
    // NSS's database, which NSS keeps open and writes its journal beside.
    const QString nssFolder = QString::fromStdString(NSSManager::DatabaseFolder());
    if (QFileInfo(nssFolder).isDir())
        rules.allowWrite(nssFolder.toStdString());
    // A CRL a revocation look-up downloads is kept in the user's CA store, made here if it is not there.
    const auto caStore =
        Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, QStringLiteral("CA"), false);
    if (caStore)
        rules.allowWrite(caStore->folder().toStdString());
    rules.allowNetwork();
}

}  // namespace

bool XmlWorkerConfinement::enter(std::string& error)
{
    // NSS opens its database, the browsers' databases and its modules when it starts: now, for
    // every document, not when the first one needs it.
    BrevantaLibXml::instance();
    // The settings are read once here, and then from the copy the settings keep.
    (void)LocalInputFile::sizeLimit();
    Platform::Confine::ExecRules rules;
    prepareRules(rules);
    if (!Platform::Confine::holdToRules(rules, error))
        return false;
    ParentQuestions::installFileHandOver();
    return true;
}
