/*
 * Forwards describe to the free function in the florentis namespace, whose text it returns
 * unchanged.
 */
#include "biometrics/fss/SystemInfoProvider.h"

#include "biometrics/fss/system_version.h"

std::u16string SystemInfoProvider::describe()
{
    return florentis::describe_system_version();
}
