#pragma once

#include <cstdint>

// Packets inside the synchronized-window channel (100). A packet's uId names who receives it,
// its uType what it carries; uRemoteId is 0 for one-way packets and the request's sequence
// number for a request and its reply. Payloads are written through a PayloadStreamer.

// The uId of a packet inside channel 100.
enum SyncViewPacketId : std::uint32_t {
    SYNCVIEW_CHANNEL = 100,     // the channel itself: a packet with this id counts as already wrapped
    SYNCVIEW_MASTER = 101,      // the preview window
    SYNCVIEW_SLAVE = 102,       // the display window
    SYNCVIEW_WEBAPI = 103,      // the receiving side's WebApi
    SYNCVIEW_MAINWINDOW = 104,  // the toolbox window
    SYNCVIEW_RESPONSE = 105,    // a reply, matched to its request by uRemoteId
};

// The uType values inside channel 100; all above the channel control types (below 7). The
// payload of each, in order, is noted beside it. 14 and 20 are not used.
enum SyncViewEventType : std::uint16_t {
    SYNCVIEW_WND_SET_SIZE_SYNC = 8,             // bool on
    SYNCVIEW_WND_LOAD_URL = 9,                  // QString url
    SYNCVIEW_WND_MOVE = 10,                     // qint32 x, qint32 y
    SYNCVIEW_WND_SET_WINDOW_STATE = 11,         // qint32 mask, qint32 state
    SYNCVIEW_WND_NOTIFY = 12,                   // QVariantMap event
    SYNCVIEW_WND_SCROLL = 13,                   // QPointF position
    SYNCVIEW_WND_MOUSE_EVENT = 15,              // qint32 type, QPointF pos, qint32 button, buttons, modifiers
    SYNCVIEW_WND_WHEEL_EVENT = 16,              // QPointF pos, qint32 delta, buttons, modifiers, orientation
    SYNCVIEW_WND_ADAPT_SIZE = 17,               // QSize size
    SYNCVIEW_CMD_PUBLISH_FILE_CONTENT = 18,     // QString path, qint32 timeout, QString file, qint32 size, QByteArray
    SYNCVIEW_WND_CALL_API = 19,                 // QString function, QString json (sent, not decoded)
    SYNCVIEW_WND_CONNECT_MOUSE_SIMULATOR = 21,  // bool connect; reply 22
    SYNCVIEW_WND_CONNECT_MOUSE_SIMULATOR_RESULT = 22,  // bool result
    SYNCVIEW_CMD_HTTP_REQUEST = 23,                    // a forwarded HTTP request; reply 26
    SYNCVIEW_WND_LOAD_DEFAULT_PAGE = 24,               // qint8 1 (not read)
    SYNCVIEW_CMD_REMOTE_WINDOW_CONTROL = 25,           // QString window name, bool open; reply 33
    SYNCVIEW_CMD_HTTP_RESPONSE = 26,                   // the forwarded HTTP response
    SYNCVIEW_WND_DRAG = 27,                            // QPointF delta
    SYNCVIEW_CMD_BRING_LECTORN_ON_TOP = 28,            // bool true (not read)
    SYNCVIEW_CMD_GET_VARNOOK_MODE = 29,                // bool true (not read); reply 30
    SYNCVIEW_CMD_VARNOOK_MODE = 30,                    // qint32 mode
    SYNCVIEW_WND_SIMULATED_MOUSE_EVENT = 31,           // qint32 type, double x, double y, bool down
    SYNCVIEW_CMD_FAKE_MASTER_SIZE = 32,                // qint32 width, qint32 height
    SYNCVIEW_CMD_REMOTE_WINDOW_CONTROL_RESULT = 33,    // bool (always true)
    SYNCVIEW_WND_GET_WINDOW_GEOMETRY = 34,             // bool false (not read); reply 35
    SYNCVIEW_WND_WINDOW_GEOMETRY = 35,                 // qint32 x, y, width, height
    SYNCVIEW_WND_KEY_EVENT = 36,                       // qint32 type, key, modifiers, QString text
    SYNCVIEW_CMD_GET_CAPS = 37,                        // the character string "CAPS" (not read); reply 38
    SYNCVIEW_CMD_CAPS = 38,                            // QString capabilities
};
