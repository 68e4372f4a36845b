#pragma once

struct DataPacket;
class BrowserWindowApi;
class SyncViewDispatcher;

// Replays one window packet from the peer (already unwrapped to its inner header, uId 101, 102
// or 104) as a call on the local window, on the GUI thread. The two requests that want an answer
// (connect the mouse simulator, window geometry) are answered through the dispatcher's one-way
// send with a reply packet (uId 105, the request's uRemoteId). A payload that ends early gives
// zero, false or empty values for what is missing and the call is still made; a type that is
// not a window operation is logged and dropped.
void handleSyncViewEvent(BrowserWindowApi& window, const DataPacket& packet, SyncViewDispatcher& dispatcher);
