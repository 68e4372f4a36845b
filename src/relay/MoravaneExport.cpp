// The relay library's one export: the entry through which the Citrix client gets the driver.
#include "platform/vchannel/ClientDriver.h"
#include "relay/MoravaneDriver.h"

extern "C" __attribute__((visibility("default"))) int Load(Platform::VChannel::DriverLink* link)
{
    return MoravaneDriver::load(link);
}
