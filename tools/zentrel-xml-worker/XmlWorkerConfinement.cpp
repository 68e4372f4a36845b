#include "XmlWorkerConfinement.h"

#include <QFileInfo>
#include <QString>
#include <cstdio>

#include "ParentQuestions.h"
#include "crypto/NSSManager.h"
#include "platform/confine/Confine.h"
#include "platform/worker/Worker.h"
#include "signing/BrevantaLib.h"
#include "signing/WorkerFileRules.h"
#include "xmlsig/BrevantaLibXml.h"

namespace {

// The file of NSS's database, in its folder, once NSS has made it.
const char* const nssDatabaseFile = "/cert9.db";

}  // namespace

bool XmlWorkerConfinement::enter(std::string& error)
{
    // NSS holds no key here: it opens the certificate databases only (its own and the browsers',
    // read-only), no key database and no token module; the parent keeps the keys and names the
    // certificates it has keys of. It opens them when it starts: now, for every document, where
    // its database is there. Where it is not, NSS starts at the first document that needs it,
    // and then, under the rules, without a database of its own or the browsers'.
    NSSManager::LeaveKeysOut();
    if (!QFileInfo(QString::fromStdString(NSSManager::DatabaseFolder()) + nssDatabaseFile).isFile())
        BrevantaLib::startNssOnFirstUse();
    BrevantaLibXml::instance();
    // Its own status (the memory it came to) is opened now: the rules leave /proc closed.
    (void)Platform::Worker::peakBoundedMemory();
    // As the PDF process: where the kernel holds no program to file rules the process works
    // without them (files and downloads still come from the parent); where it does, rules it
    // refuses end the process rather than let it work unconfined.
    if (Platform::Confine::execRulesAvailable()) {
        Platform::Confine::ExecRules rules;
        // The certificate databases NSS opened stay open; nothing of their folders is read again.
        WorkerFileRules::allowStores(rules);
        if (!Platform::Confine::holdToRules(rules, error))
            return false;
    } else {
        std::fputs("zentrel-xml-worker: the kernel holds no program to file rules: working without them\n", stderr);
    }
    // Whatever its rules, it reaches nothing but its parent, over the socket it was started with.
    if (!Platform::Confine::closeSocketsAndPrograms(error))
        return false;
    ParentQuestions::installHandOver();
    return true;
}
