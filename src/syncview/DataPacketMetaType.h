#pragma once

#include <QMetaType>

#include "channels/DataPacket.h"

// Packets travel by value through queued signals from the dispatcher's thread to the windows.
Q_DECLARE_METATYPE(DataPacket)
