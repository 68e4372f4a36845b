/*
 * Runs two demonstrations of the sync-view channel inside one process. The first lets a proxy
 * window send a request and prints the bytes left in the queue of a channel root that has no
 * transport. The second joins two roots by a connected socket pair, with a dispatcher on each: A
 * sends a geometry request and waits, B hands it to a DemoWindow through the event handler, and A
 * decodes the reply. Only the second decides the exit status.
 */
#include "SyncViewCommand.h"

#include <QByteArray>
#include <cstdio>

#include "channels/LocalSocketTransport.h"
#include "channels/PayloadStreamer.h"
#include "platform/localsocket/LocalSocket.h"
#include "syncview/PayloadReader.h"
#include "syncview/ProxyWindow.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewEventHandler.h"
#include "syncview/SyncViewPacket.h"

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    // Bytes are separated by blanks, so 0x0A 0xFF gives "0a ff".
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex(' ').toStdString();
}

// The far side's display window: it knows its geometry and takes every other call silently.
class DemoWindow : public BrowserWindowApi {
public:
    void api_loadUrl(QString) override {}
    void api_setSizeSync(bool) override {}
    bool api_isSizeSync() override { return true; }
    bool api_isLocal() override { return true; }
    QString api_callAPI(QString, QString) override { return QString(); }
    void api_move(int, int) override {}
    void api_setWindowState(int, int) override {}
    int api_getWindowState() override { return 0; }
    // The four numbers differ, so a swapped field would show in the decoded line.
    QRect api_getWindowGeometry() override { return QRect(10, 20, 300, 900); }
    double api_getZoomFactor() override { return 1.0; }
    QPoint api_getGlobalPosition() override { return QPoint(10, 20); }
    void api_destroy() override {}
    void api_mouseEvent(int, QPointF, int, int, int) override {}
    void api_simulatedMouseEvent(int, float, float, bool) override {}
    void api_wheelEvent(QPointF, int, int, int, int) override {}
    void api_keyEvent(int, int, int, QString) override {}
    void api_scroll(QPointF) override {}
    void api_drag(QPointF) override {}
    void api_adaptSize(QSize) override {}
    bool api_connectMouseSimulator(bool) override { return false; }
    void api_loadDefaultPage() override {}
    QString api_getWindowName() override { return "display"; }
    int api_getWinId() override { return 0; }
    void api_notify(QVariantMap) override {}
    bool api_isVisible() override { return true; }
};

void showDefaultPageRequest()
{
    // A root without transport keeps what is sent in its queue, as the transport would get it.
    auto root = VirtualChannel::createRoot();
    // This dispatcher is not started here; the packet is taken from the root's queue by hand
    // below.
    SyncViewDispatcher dispatcher(nullptr, root.get());
    ProxyWindow display(dispatcher, SYNCVIEW_SLAVE, "display");
    display.api_loadDefaultPage();
    DataPacket wire;
    root->popOutgoing(wire, false, 0);
    std::printf("api_loadDefaultPage of the display proxy, %zu bytes on the transport:\n%s\n", wire.payload.size(),
                hex(wire.payload).c_str());
}

int showGeometryRoundTrip()
{
    auto rootA = VirtualChannel::createRoot();
    auto rootB = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    // Each link takes over its end of the pair but only refers to its root, so the roots are
    // declared first and outlive the links.
    LocalSocketTransport linkA(*rootA, std::move(ends.first));
    LocalSocketTransport linkB(*rootB, std::move(ends.second));
    SyncViewDispatcher a(nullptr, rootA.get());
    SyncViewDispatcher b(nullptr, rootB.get());
    DemoWindow window;
    // Side B accepts just the display window's id, the one the request below carries.
    b.setWindowLookup([](std::uint32_t id) { return id == SYNCVIEW_SLAVE; });
    // With a direct connection the handler runs in the thread that emits the signal and need not
    // wait for an event loop to deliver it. It uses window and b by reference, so both must exist
    // for as long as requests can arrive.
    QObject::connect(
        &b, &SyncViewDispatcher::slaveEvent, &b, [&](DataPacket packet) { handleSyncViewEvent(window, packet, b); },
        Qt::DirectConnection);
    linkA.start();
    linkB.start();
    a.setConnected(true);
    b.setConnected(true);
    a.start();
    b.start();

    PayloadStreamer out;
    out.stream() << false;
    DataPacket request(SYNCVIEW_WND_GET_WINDOW_GEOMETRY, out.payload());
    // Addresses the request to the window that B's lookup knows.
    request.uId = SYNCVIEW_SLAVE;
    DataPacket reply;
    const bool answered = a.sendSync(request, reply, false);
    // Stays 1 unless a reply arrives, so a missing answer becomes a failing exit status.
    int status = 1;
    if (answered) {
        PayloadStreamer in(reply);
        PayloadReader fields(in.stream());
        // Each read moves the stream on, so the order x, y, width, height must be kept. Separate
        // statements fix it; reads placed as arguments of one call could run in any order.
        const int x = fields.readInt32();
        const int y = fields.readInt32();
        const int width = fields.readInt32();
        const int height = fields.readInt32();
        std::printf("reply to window-geometry request %u: id %u, type %u, payload %s\n", request.uRemoteId, reply.uId,
                    unsigned(reply.uType), hex(reply.payload).c_str());
        std::printf("decoded: x %d, y %d, width %d, height %d\n", x, y, width, height);
        status = 0;
    } else {
        std::printf("no reply to the window-geometry request\n");
    }
    // Both dispatchers are stopped while the window, the links and the roots still exist.
    a.stop();
    b.stop();
    return status;
}

}  // namespace

int syncViewCommand(const QStringList& args)
{
    // The whole list is compared, so a missing, different or additional word ends in the usage
    // message.
    if (args != QStringList{"--demo"}) {
        std::fprintf(stderr, "usage: vctool syncview --demo\n");
        return 2;
    }
    showDefaultPageRequest();
    return showGeometryRoundTrip();
}
