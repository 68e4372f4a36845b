/*
 * Turns the type of one packet into one call on the browser window and takes the arguments from
 * the payload in the order the sender wrote them. A single reader moves forward through a single
 * stream, so the order of the reads is the wire format and has to match the layouts noted in
 * SyncViewPacket.h. Two of the requests also send the window's answer back through sendReply.
 * Nothing is kept from one packet to the next.
 */
#include "syncview/SyncViewEventHandler.h"

#include <QRect>

#include "base/LogFormat.h"
#include "channels/PayloadStreamer.h"
#include "syncview/BrowserWindowApi.h"
#include "syncview/PayloadReader.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewPacket.h"

namespace {

constexpr int LogCritical = 2;
constexpr int LogDebug = 3;

void sendReply(SyncViewDispatcher& dispatcher, const DataPacket& request, std::uint16_t type,
               const PayloadStreamer& answer)
{
    DataPacket reply(type, answer.payload());
    // A request with uRemoteId 7 is answered by a packet with uId 105 and uRemoteId 7; with
    // another number the waiting call could not recognise its answer.
    reply.uId = SYNCVIEW_RESPONSE;
    reply.uRemoteId = request.uRemoteId;
    dispatcher.send(std::move(reply));
}

}  // namespace

void handleSyncViewEvent(BrowserWindowApi& window, const DataPacket& packet, SyncViewDispatcher& dispatcher)
{
    // The reader works on the streamer's stream, so the streamer is declared first and outlives
    // it.
    PayloadStreamer streamer(packet);
    PayloadReader in(streamer.stream());
    switch (packet.uType) {
        case SYNCVIEW_WND_LOAD_URL:
            window.api_loadUrl(in.readString());
            break;
        case SYNCVIEW_WND_SCROLL:
            window.api_scroll(in.readPointF());
            break;
        case SYNCVIEW_WND_DRAG:
            window.api_drag(in.readPointF());
            break;
        case SYNCVIEW_WND_MOUSE_EVENT: {
            // Each field is read in a statement of its own. C++ does not fix the order in which
            // function arguments are evaluated, so reads placed inside the call could swap fields.
            const int type = in.readInt32();
            const QPointF pos = in.readPointF();
            const int button = in.readInt32();
            const int buttons = in.readInt32();
            const int modifiers = in.readInt32();
            window.api_mouseEvent(type, pos, button, buttons, modifiers);
            break;
        }
        case SYNCVIEW_WND_SIMULATED_MOUSE_EVENT: {
            const int type = in.readInt32();
            // The coordinates travel as doubles and are narrowed to float for the call, so 0.1
            // arrives as the nearest float.
            const auto x = float(in.readDouble());
            const auto y = float(in.readDouble());
            const bool down = in.readBool();
            window.api_simulatedMouseEvent(type, x, y, down);
            break;
        }
        case SYNCVIEW_WND_WHEEL_EVENT: {
            // The dump copies the packet's raw bytes and does not go through the reader, so the
            // reads below still start at the first field.
            const QByteArray raw(reinterpret_cast<const char*>(packet.payload.data()), int(packet.payload.size()));
            logMessage(LogDebug, "Recieved: " + raw.toHex(' ').toStdString());
            const QPointF pos = in.readPointF();
            const int delta = in.readInt32();
            const int buttons = in.readInt32();
            const int modifiers = in.readInt32();
            const int orientation = in.readInt32();
            window.api_wheelEvent(pos, delta, buttons, modifiers, orientation);
            break;
        }
        case SYNCVIEW_WND_KEY_EVENT: {
            const int type = in.readInt32();
            const int key = in.readInt32();
            const int modifiers = in.readInt32();
            // The text may be read inside the call because it is the only read left among the
            // arguments; the three numbers before it are already taken.
            window.api_keyEvent(type, key, modifiers, in.readString());
            break;
        }
        case SYNCVIEW_WND_ADAPT_SIZE:
            window.api_adaptSize(in.readSize());
            break;
        case SYNCVIEW_WND_SET_SIZE_SYNC:
            window.api_setSizeSync(in.readBool());
            break;
        case SYNCVIEW_WND_SET_WINDOW_STATE: {
            const int mask = in.readInt32();
            const int state = in.readInt32();
            window.api_setWindowState(mask, state);
            break;
        }
        case SYNCVIEW_WND_MOVE: {
            const int x = in.readInt32();
            const int y = in.readInt32();
            window.api_move(x, y);
            break;
        }
        case SYNCVIEW_WND_CONNECT_MOUSE_SIMULATOR: {
            const bool result = window.api_connectMouseSimulator(in.readBool());
            PayloadStreamer answer;
            answer.stream() << result;
            sendReply(dispatcher, packet, SYNCVIEW_WND_CONNECT_MOUSE_SIMULATOR_RESULT, answer);
            break;
        }
        case SYNCVIEW_WND_LOAD_DEFAULT_PAGE:
            window.api_loadDefaultPage();
            break;
        case SYNCVIEW_WND_NOTIFY:
            window.api_notify(in.readVariantMap());
            break;
        case SYNCVIEW_WND_GET_WINDOW_GEOMETRY: {
            const QRect geometry = window.api_getWindowGeometry();
            PayloadStreamer answer;
            // The casts fix the width of each field: a window at (100, 50) of 800 x 600 is written
            // as the four qint32 values 100, 50, 800, 600.
            answer.stream() << qint32(geometry.x()) << qint32(geometry.y()) << qint32(geometry.width())
                            << qint32(geometry.height());
            sendReply(dispatcher, packet, SYNCVIEW_WND_WINDOW_GEOMETRY, answer);
            break;
        }
        default:
            // The reply types 22 and 35 end here too, as they are sent by this function and not
            // handled by it.
            logMessage(LogCritical,
                       makeString("Event handler not implemented for this type of SYNCVIEW_ event: ", packet.uType));
            break;
    }
}
