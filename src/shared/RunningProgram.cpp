#include "shared/RunningProgram.h"

#include "base/Settings.h"
#include "platform/account/Account.h"
#include "platform/process/Process.h"
#include "shared/QtLocalPeer.h"

namespace {

// The main program's processes that this session may stop.
Platform::Process::Selection mainProgram()
{
    Platform::Process::Selection selection;
    selection.name = executableName.toStdString();
    selection.sameRuntimeFolder = true;
    return selection;
}

}  // namespace

bool isUserAdmin(const QString& folder)
{
    const QByteArray path = folder.toLocal8Bit();
    return Platform::Account::isAdministrator(path.isEmpty() ? nullptr : path.constData());
}

bool isMainProgramRunning()
{
    return Platform::Process::isRunning(mainProgram());
}

bool isProcessRunning(const QString& executable)
{
    Platform::Process::Selection selection;
    selection.name = executable.toStdString();
    return Platform::Process::isRunning(selection);
}

int stopRunningInstance()
{
    // The instance listens on the per-session name; that is where "Quit" must go.
    QtLocalPeer peer(nullptr, executableName, false, 0);
    const bool acknowledged = peer.sendMessage(QStringLiteral("Quit"), 1000);

    const Platform::Process::Selection selection = mainProgram();
    // An instance that took the "Quit" gets a moment to shut down cleanly first.
    if (acknowledged && Platform::Process::waitUntilGone(selection, 2000))
        return 0;
    return Platform::Process::terminate(selection, 5000) ? 0 : -1;
}
