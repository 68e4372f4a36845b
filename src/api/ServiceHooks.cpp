/*
 * Keeps one process-wide hooks record through InstalledRecord, read by reference with installed or
 * as a copy with current.
 */
#include "api/ServiceHooks.h"

#include "base/InstalledRecord.h"

void ServiceHooks::install(const ServiceHooks& hooks)
{
    InstalledRecord<ServiceHooks>::install(hooks);
}

const ServiceHooks& ServiceHooks::installed()
{
    return InstalledRecord<ServiceHooks>::installed();
}

ServiceHooks ServiceHooks::current()
{
    return installed();
}
