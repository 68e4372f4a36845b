/*
 * Passes installing and reading the hooks on to the InstalledRecord template, instantiated for
 * SessionHooks.
 */
#include "channels/SessionHooks.h"

#include "base/InstalledRecord.h"

void SessionHooks::install(const SessionHooks& hooks)
{
    InstalledRecord<SessionHooks>::install(hooks);
}

const SessionHooks& SessionHooks::installed()
{
    return InstalledRecord<SessionHooks>::installed();
}
