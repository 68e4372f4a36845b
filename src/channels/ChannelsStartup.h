#pragma once

// Start-up of the channel code in a Qt program, before any channel is used: the channel core's
// log lines go to the program's log, and DataPacket is registered for queued signals.
void setUpChannelsForQt();
