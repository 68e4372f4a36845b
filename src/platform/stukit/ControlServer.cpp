/*
 * Serves JSON requests for the simulated pads over a Unix socket, on one background thread. start
 * prepares the folder and socket and launches serve, which polls the listener and its clients,
 * cuts the incoming bytes into lines and passes each line to execute. execute acts on the shared
 * Simulator and returns the answer that serve sends back. stop wakes the thread through the
 * eventfd and joins it before closing the descriptors they share.
 */
#include "platform/stukit/ControlServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/stukit/Simulator.h"

namespace Platform {
namespace StuKit {

namespace {

// Limit in bytes on an unfinished line held for a client: 1048576.
constexpr std::size_t kMaxLine = 1 << 20;
constexpr int kMaxPoints = 100000;
constexpr const char* kFolderName = "/zentrel-stukit";
constexpr const char* kSocketName = "/control";

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Compact JSON has no raw line feed, as those inside strings are escaped, so an answer always fits
// on one line.
std::string answer(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string failure(const QString& why)
{
    return answer({{"ok", false}, {"error", why}});
}

// Asks the kernel who connected. A failed query counts as a different user, and so does root
// unless this process runs as root.
bool peerIsSameUser(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid();
}

bool sendAll(int socket, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process. send may take only part of the text, hence the loop.
        const ssize_t n = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A product id from 165, "165", "0xA5" or "A5".
int modelOf(const QJsonValue& value)
{
    // A number with a fraction, such as 165.5, falls back to -1.
    if (value.isDouble())
        return value.toInt(-1);
    QString text = value.toString().trimmed();
    bool ok = false;
    // Decimal is tried before bare hexadecimal: "165" gives 165, "A5" fails as decimal and gives
    // 165 as hexadecimal, and "10" is 10, not 16. Missing or unreadable text ends as -1.
    int id = text.startsWith("0x", Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok, 10);
    if (!ok)
        id = text.toInt(&ok, 16);
    return ok ? id : -1;
}

// Keeps three cases apart: a missing key gives the default SerialText, null gives absent, and
// anything else gives a text, which is empty when the value is not a string.
SerialText serialOf(const QJsonObject& request, const char* key)
{
    if (!request.contains(key))
        return {};
    const QJsonValue value = request.value(key);
    return value.isNull() ? SerialText::absent() : SerialText::given(value.toString().toStdString());
}

}  // namespace

ControlServer::ControlServer() = default;

ControlServer::~ControlServer()
{
    stop();
}

std::string ControlServer::defaultFolder()
{
    // Unset and empty are treated alike; start refuses the empty folder that results.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return std::string();
    return std::string(runtime) + kFolderName;
}

bool ControlServer::start(const std::string& folder, std::string* error)
{
    stop();
    if (folder.empty()) {
        setError(error, "no folder for the control socket (XDG_RUNTIME_DIR is not set)");
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, folder + ": " + std::strerror(errno));
        return false;
    }
    struct stat info {};
    // An existing folder passes mkdir, so it is checked here. lstat does not follow a symbolic
    // link, which therefore fails the directory test. Any group or other permission is refused:
    // 0755 & 077 leaves 055, while 0700 leaves 0.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        setError(error, folder + " is not a folder private to this user");
        return false;
    }
    const std::string socketFile = folder + kSocketName;
    sockaddr_un address{};
    // Equality is refused too, because sun_path must also hold the terminating zero that memcpy
    // copies below.
    if (socketFile.size() >= sizeof(address.sun_path)) {
        setError(error, socketFile + ": the path is too long for a socket");
        return false;
    }
    // A socket left behind by an earlier run goes; anything else under that name stays.
    if (::lstat(socketFile.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            setError(error, socketFile + " exists and is not a socket");
            return false;
        }
        ::unlink(socketFile.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, std::string("socket: ") + std::strerror(errno));
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketFile.c_str(), socketFile.size() + 1);
    // bind creates the file with a mode that depends on the umask. chmod comes before listen, so
    // no connection is accepted under the wider mode.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socketFile.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        // The message is built first, since close and unlink may overwrite errno.
        setError(error, socketFile + ": " + std::strerror(errno));
        ::close(fd);
        ::unlink(socketFile.c_str());
        return false;
    }
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        setError(error, std::string("eventfd: ") + std::strerror(errno));
        ::close(fd);
        ::unlink(socketFile.c_str());
        return false;
    }
    // The members are set before the thread starts because serve reads wake and listener without a
    // lock.
    listener = fd;
    path = socketFile;
    thread = std::thread(&ControlServer::serve, this);
    return true;
}

// May be called repeatedly or without a start. path keeps its last value afterwards, so
// isListening, not socketPath, tells whether the server runs.
void ControlServer::stop()
{
    if (thread.joinable()) {
        const std::uint64_t one = 1;
        (void)::write(wake, &one, sizeof(one));
        // Joined before anything is closed, so serve never polls a descriptor number that has been
        // closed or reused.
        thread.join();
    }
    if (listener >= 0) {
        ::close(listener);
        listener = -1;
        ::unlink(path.c_str());
    }
    if (wake >= 0) {
        ::close(wake);
        wake = -1;
    }
}

// Runs on the server's thread. Requests of all clients are carried out here one after another, so
// a slow one holds up the rest.
void ControlServer::serve()
{
    std::map<int, std::string> clients;  // socket -> bytes of an unfinished line
    for (;;) {
        // Rebuilt each round: slot 0 is the wake event, slot 1 the listener, and clients start at
        // 2. A client accepted in this round is first polled in the next.
        std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
        for (const auto& client : clients)
            fds.push_back({client.first, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                if (peerIsSameUser(client))
                    clients[client];
                else
                    ::close(client);
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // Any event leads to recv, not just POLLIN: a hang-up or socket error then shows as a
            // result of 0 or less and ends the client.
            if (!fds[i].revents)
                continue;
            const int client = fds[i].fd;
            std::string& pending = clients[client];
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
            // A result of 0 means the peer has closed; an unfinished line is then discarded.
            bool keep = n > 0 || (n < 0 && errno == EINTR);
            if (n > 0)
                pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            // One read may hold several requests or part of one. Two full lines and a fragment
            // give two answers in order, and the fragment waits for more bytes. A failed send
            // stops the loop and drops the client with its remaining requests.
            while (keep && (end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                keep = sendAll(client, execute(line) + "\n");
            }
            // Checked after complete lines are taken out, so many short requests in a row do not
            // count together.
            if (pending.size() > kMaxLine)
                keep = false;
            if (!keep) {
                ::close(client);
                clients.erase(client);
            }
        }
    }
    for (const auto& client : clients)
        ::close(client.first);
}

// plug is handled first because it is the one command that needs no existing pad. Everything else
// passes the pad check, so an unknown command without a valid pad answers "no such pad".
std::string ControlServer::execute(const std::string& line)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &parseError);
    if (!document.isObject())
        return failure("not a JSON object");
    const QJsonObject request = document.object();
    const QString command = request.value("cmd").toString();
    Simulator& simulator = Simulator::instance();
    if (command == "plug") {
        const int model = modelOf(request.value("model"));
        if (model < 0 || !Simulator::isModel(static_cast<std::uint16_t>(model)))
            return failure("unknown model");
        PadOptions options;
        options.eserial = serialOf(request, "eserial");
        options.uid2 = serialOf(request, "uid2");
        const int pad = simulator.plug(static_cast<std::uint16_t>(model), options);
        return answer({{"ok", true}, {"pad", pad}, {"path", QString::fromStdString(simulator.state(pad)->path)}});
    }
    // A missing or non-numeric pad becomes -1.
    const int pad = request.value("pad").toInt(-1);
    if (!simulator.state(pad))
        return failure("no such pad");
    if (command == "unplug") {
        simulator.unplug(pad);
        return answer({{"ok", true}});
    }
    if (command == "stroke") {
        const QJsonArray points = request.value("points").toArray();
        if (points.isEmpty() || points.size() > kMaxPoints)
            return failure("points: a list of 1 to 100000 [x, y] pairs");
        std::vector<std::pair<double, double>> path;
        // The whole list is converted before stroke is called, so one bad point refuses the
        // request without drawing the points before it.
        for (const QJsonValue& point : points) {
            const QJsonArray xy = point.toArray();
            if (xy.size() != 2 || !xy[0].isDouble() || !xy[1].isDouble())
                return failure("points: each point is [x, y]");
            path.emplace_back(xy[0].toDouble(), xy[1].toDouble());
        }
        const int pressure = request.value("pressure").toInt(-1);
        return simulator.stroke(pad, path, pressure) ? answer({{"ok", true}}) : failure("the pad was pulled out");
    }
    if (command == "tap") {
        if (!request.value("x").isDouble() || !request.value("y").isDouble())
            return failure("x and y are numbers");
        return simulator.tap(pad, request.value("x").toDouble(), request.value("y").toDouble())
                   ? answer({{"ok", true}})
                   : failure("the pad was pulled out");
    }
    if (command == "status") {
        // The default of -1 makes a missing code fail the range check. The check also protects the
        // cast below, which would turn 256 into 0.
        const int code = request.value("code").toInt(-1);
        if (code < 0 || code > 255)
            return failure("code: 0 to 255");
        simulator.setStatus(pad, static_cast<std::uint8_t>(code));
        return answer({{"ok", true}});
    }
    if (command == "fail") {
        if (!simulator.failNext(pad, request.value("op").toString().toStdString(),
                                request.value("error").toString().toStdString(),
                                request.value("text").toString().toStdString()))
            return failure("unknown op or error");
        return answer({{"ok", true}});
    }
    if (command == "screen") {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!simulator.screen(pad).save(&buffer, "PNG"))
            return failure("the screen could not be encoded");
        // JSON strings cannot carry raw bytes, so the PNG travels as Base64, which is plain ASCII
        // and survives fromLatin1 unchanged.
        return answer({{"ok", true}, {"png", QString::fromLatin1(png.toBase64())}});
    }
    return failure("unknown command");
}

}  // namespace StuKit
}  // namespace Platform
