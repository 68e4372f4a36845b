/*
 * Turns window operations into packets: each method writes its arguments to a PayloadStreamer, and
 * packetOf adds the packet type and the window id. Most packets are handed to the dispatcher
 * without waiting. Two operations go through ask, which waits for a reply and accepts it only with
 * the expected type, and then decode it with a PayloadReader. The order and width of the fields
 * written here are the wire format, so they can change only together with the peer's reading side.
 */
#include "syncview/ProxyWindow.h"

#include "base/LogFormat.h"
#include "channels/DataPacket.h"
#include "channels/PayloadStreamer.h"
#include "syncview/PayloadReader.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewPacket.h"
#include "syncview/WindowStateText.h"

namespace {

constexpr int LogDebug = 3;

// Used for log text only; an id outside the three known ones is still accepted and logged as
// "other::".
const char* windowKind(std::uint32_t windowId)
{
    switch (windowId) {
        case SYNCVIEW_MASTER:
            return "MasterWindow::";
        case SYNCVIEW_SLAVE:
            return "SlaveWindow::";
        case SYNCVIEW_MAINWINDOW:
            return "MainWindow::";
        default:
            return "other::";
    }
}

}  // namespace

ProxyWindow::ProxyWindow(SyncViewDispatcher& dispatcher, std::uint32_t windowId, QString name)
    : dispatcher(dispatcher), windowId(windowId), name(std::move(name))
{
    // The parameter has been moved from by now, so the text must come from the member, hence
    // this->name.
    logMessage(LogDebug, makeString("ProxyWindow - ", this->name.toStdString(), " created, channelID: ", windowId));
}

DataPacket ProxyWindow::packetOf(std::uint16_t type, const PayloadStreamer& payload) const
{
    DataPacket packet(type, payload.payload());
    packet.uId = windowId;
    return packet;
}

void ProxyWindow::sendOneWay(std::uint16_t type, const PayloadStreamer& payload)
{
    dispatcher.send(packetOf(type, payload));
}

// False covers both no answer and an answer of another type. In the second case reply has been
// filled in, so callers must not use it unless the result is true.
bool ProxyWindow::ask(std::uint16_t type, const PayloadStreamer& payload, std::uint16_t replyType, DataPacket& reply)
{
    DataPacket request = packetOf(type, payload);
    return dispatcher.sendSync(request, reply, false) && reply.uType == replyType;
}

void ProxyWindow::api_loadUrl(QString url)
{
    logMessage(LogDebug, "ProxyWindow::api_loadUrl(): " + escapeForLog(url).toStdString());
    PayloadStreamer out;
    out.stream() << url;
    sendOneWay(SYNCVIEW_WND_LOAD_URL, out);
}

void ProxyWindow::api_setSizeSync(bool on)
{
    // The flag is also kept here, because api_isSizeSync answers from this copy without asking the
    // peer. It records what was requested, not what the peer confirmed.
    sizeSync = on;
    PayloadStreamer out;
    out.stream() << on;
    sendOneWay(SYNCVIEW_WND_SET_SIZE_SYNC, out);
}

QString ProxyWindow::api_callAPI(QString function, QString json)
{
    // The peer does not answer this one, so there is no result to give back.
    PayloadStreamer out;
    out.stream() << function << json;
    sendOneWay(SYNCVIEW_WND_CALL_API, out);
    return QString();
}

void ProxyWindow::api_move(int x, int y)
{
    PayloadStreamer out;
    // The casts pin each field to 32 bits on the wire, whatever the width of int.
    out.stream() << qint32(x) << qint32(y);
    sendOneWay(SYNCVIEW_WND_MOVE, out);
}

void ProxyWindow::api_setWindowState(int mask, int state)
{
    logMessage(LogDebug, makeString("ProxyWindow::", windowKind(windowId), "api_setWindowState()",
                                    windowStateFlagsText(mask, state)));
    PayloadStreamer out;
    out.stream() << qint32(mask) << qint32(state);
    sendOneWay(SYNCVIEW_WND_SET_WINDOW_STATE, out);
}

QRect ProxyWindow::api_getWindowGeometry()
{
    PayloadStreamer out;
    out.stream() << false;
    DataPacket reply;
    if (!ask(SYNCVIEW_WND_GET_WINDOW_GEOMETRY, out, SYNCVIEW_WND_WINDOW_GEOMETRY, reply))
        return QRect(0, 0, 1, 1);
    // The reader keeps a reference to the streamer's stream, so answer must stay alive as long as
    // in does.
    PayloadStreamer answer(reply);
    PayloadReader in(answer.stream());
    // Named locals keep the reads in wire order. A reply that is too short does not give the
    // fallback rectangle: the fields that are missing become zero, so one holding only x = 5
    // yields (5, 0, 0, 0).
    const int x = in.readInt32();
    const int y = in.readInt32();
    const int width = in.readInt32();
    const int height = in.readInt32();
    return QRect(x, y, width, height);
}

// The proxy must have been created with new, and nothing may use the pointer after this call. No
// packet is sent, so the peer's window is not told.
void ProxyWindow::api_destroy()
{
    delete this;
}

void ProxyWindow::api_mouseEvent(int type, QPointF localPos, int button, int buttons, int modifiers)
{
    PayloadStreamer out;
    out.stream() << qint32(type) << localPos << qint32(button) << qint32(buttons) << qint32(modifiers);
    sendOneWay(SYNCVIEW_WND_MOUSE_EVENT, out);
}

void ProxyWindow::api_simulatedMouseEvent(int type, float x, float y, bool down)
{
    PayloadStreamer out;
    // The coordinates are widened so that their size on the wire does not depend on the stream's
    // floating-point precision setting.
    out.stream() << qint32(type) << double(x) << double(y) << down;
    sendOneWay(SYNCVIEW_WND_SIMULATED_MOUSE_EVENT, out);
}

void ProxyWindow::api_wheelEvent(QPointF pos, int delta, int buttons, int modifiers, int orientation)
{
    PayloadStreamer out;
    out.stream() << pos << qint32(delta) << qint32(buttons) << qint32(modifiers) << qint32(orientation);
    sendOneWay(SYNCVIEW_WND_WHEEL_EVENT, out);
}

void ProxyWindow::api_keyEvent(int type, int key, int modifiers, QString text)
{
    PayloadStreamer out;
    out.stream() << qint32(type) << qint32(key) << qint32(modifiers) << text;
    sendOneWay(SYNCVIEW_WND_KEY_EVENT, out);
}

void ProxyWindow::api_scroll(QPointF position)
{
    PayloadStreamer out;
    out.stream() << position;
    sendOneWay(SYNCVIEW_WND_SCROLL, out);
}

void ProxyWindow::api_drag(QPointF delta)
{
    PayloadStreamer out;
    out.stream() << delta;
    sendOneWay(SYNCVIEW_WND_DRAG, out);
}

void ProxyWindow::api_adaptSize(QSize size)
{
    PayloadStreamer out;
    out.stream() << size;
    sendOneWay(SYNCVIEW_WND_ADAPT_SIZE, out);
}

// False can mean that no usable reply came, that the reply was too short to hold a bool, or that
// the peer answered false; the caller cannot tell these apart.
bool ProxyWindow::api_connectMouseSimulator(bool connect)
{
    PayloadStreamer out;
    out.stream() << connect;
    DataPacket reply;
    if (!ask(SYNCVIEW_WND_CONNECT_MOUSE_SIMULATOR, out, SYNCVIEW_WND_CONNECT_MOUSE_SIMULATOR_RESULT, reply))
        return false;
    PayloadStreamer answer(reply);
    PayloadReader in(answer.stream());
    return in.readBool();
}

void ProxyWindow::api_loadDefaultPage()
{
    PayloadStreamer out;
    out.stream() << qint8(1);
    sendOneWay(SYNCVIEW_WND_LOAD_DEFAULT_PAGE, out);
}

void ProxyWindow::api_notify(QVariantMap event)
{
    PayloadStreamer out;
    // The map is written as nested variants. PayloadReader accepts only a fixed set of value
    // types, and a value of another type makes it drop the whole map.
    out.stream() << event;
    sendOneWay(SYNCVIEW_WND_NOTIFY, out);
}
