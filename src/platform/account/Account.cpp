/*
 * Answers what the process may do from its effective uid, the environment and a folder's access
 * check, asking anew on each call.
 */
#include "platform/account/Account.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Platform {
namespace Account {

bool isSystemAccount()
{
    if (::geteuid() != 0)
        return false;
    const char* allow = std::getenv("ZENTREL_ALLOW_ROOT");
    return !(allow && std::strcmp(allow, "1") == 0);
}

bool isAdministrator(const char* machineStoreFolder)
{
    if (::geteuid() == 0)
        return true;
    return machineStoreFolder && *machineStoreFolder && ::access(machineStoreFolder, W_OK) == 0;
}

}  // namespace Account
}  // namespace Platform
