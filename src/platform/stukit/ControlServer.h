#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// Drives the simulated pads of this process from other programs of the same user. The server
// listens on the Unix socket "control" in a private folder (created 0700 when missing; not
// used when it belongs to someone else or others may enter it); the socket is 0600, a peer
// of another user is dropped, and there is no network listener. Each request is one JSON
// object on one line, each answer one line:
//   {"cmd":"plug","model":"0xA5"}            -> {"ok":true,"pad":1,"path":"stusim:1"}
//     optional "eserial"/"uid2": a text, or null for a pad without that report
//   {"cmd":"unplug","pad":1}
//   {"cmd":"stroke","pad":1,"points":[[x,y],...],"pressure":600}   screen pixels, 200 Hz
//   {"cmd":"tap","pad":1,"x":400,"y":440}
//   {"cmd":"status","pad":1,"code":255}
//   {"cmd":"fail","pad":1,"op":"image","error":"io"}      (see Simulator::failNext)
//   {"cmd":"screen","pad":1}                  -> {"ok":true,"png":"<Base64 PNG>"}
// A failed request answers {"ok":false,"error":"<why>"}. A line longer than 1 MiB ends the
// connection.
namespace Platform {
namespace StuKit {

class ControlServer {
public:
    ControlServer();
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // "$XDG_RUNTIME_DIR/zentrel-stukit"; empty when XDG_RUNTIME_DIR is not set.
    static std::string defaultFolder();

    // Starts listening in folder; false with the reason in *error.
    bool start(const std::string& folder, std::string* error = nullptr);
    void stop();
    bool isListening() const { return listener >= 0; }
    std::string socketPath() const { return path; }

    // Carries out one request line; the answer line (without its line end).
    static std::string execute(const std::string& line);

private:
    void serve();

    int listener = -1;
    int wake = -1;  // an eventfd that ends serve()
    std::string path;
    std::thread thread;
};

}  // namespace StuKit
}  // namespace Platform
