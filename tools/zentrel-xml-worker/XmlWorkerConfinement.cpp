#include "XmlWorkerConfinement.h"

#include <QFileInfo>
#include <QString>

#include "ParentQuestions.h"
#include "crypto/NSSManager.h"
#include "platform/confine/Confine.h"
#include "signing/BrevantaLib.h"
#include "signing/LocalInputFile.h"
#include "signing/WorkerFileRules.h"
#include "xmlsig/BrevantaLibXml.h"

namespace {

void prepareRules(Platform::Confine::ExecRules& rules)
{
    WorkerFileRules::allowStoresAndSettings(rules);
    // NSS's database, which NSS keeps open and writes its journal beside.
    const QString nssFolder = QString::fromStdString(NSSManager::DatabaseFolder());
    if (QFileInfo(nssFolder).isDir())
        rules.allowWrite(nssFolder.toStdString());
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
    ParentQuestions::installHandOver();
    return true;
}
