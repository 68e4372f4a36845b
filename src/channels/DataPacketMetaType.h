#pragma once

#include <QMetaType>

#include "channels/DataPacket.h"

// DataPacket as the Qt meta-type "DataPacket", so that packets travel by value through queued
// signals (the synchronized-window dispatcher hands them to the GUI thread that way). Kept out
// of the packet's own header, which the Qt-free channel core shares.
Q_DECLARE_METATYPE(DataPacket)

// Registers the meta-type; safe to call more than once and from any thread.
void registerDataPacketMetaType();
