/*
 * Registers the type at run time, by name, for queued connections.
 */
#include "channels/DataPacketMetaType.h"

void registerDataPacketMetaType()
{
    qRegisterMetaType<DataPacket>("DataPacket");
}
