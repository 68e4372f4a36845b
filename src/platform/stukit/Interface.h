#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/stukit/UsbDevice.h"

namespace Platform {
namespace StuKit {
class SimulatedPad;
}
}  // namespace Platform

namespace WacomGSS {
namespace STU {

// One raw input report: the report id, then its bytes.
using Report = std::vector<std::uint8_t>;

// The queue of raw input reports of one open interface, filled by the interface's reader.
// Waiting returns the next report; nothing once the stop predicate is set; and rethrows a
// failure that the reader stored (for example the removal of the pad).
class InterfaceQueue {
public:
    // True with the next report; false once the stop predicate is set.
    bool wait_getReport(Report& report);
    // Without waiting: true with a report when one is queued.
    bool try_getReport(Report& report);
    void setPredicate(bool stop);
    void notifyAll();

    // The reader's side.
    void push(Report report);
    void setException(std::exception_ptr failure);

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<Report> reports;
    std::exception_ptr failure;
    bool stop = false;
};

// The connection to one pad. Every failure is one of the nested exception types.
class Interface {
public:
    struct error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // The interface is not (or no longer) connected to a pad.
    struct not_connected_error : error {
        not_connected_error() : error("not connected") {}
    };
    // The pad was pulled out.
    struct device_removed_error : error {
        device_removed_error() : error("device removed") {}
    };
    // The pad refuses the write (a mode or transfer it does not have).
    struct write_not_supported_error : error {
        write_not_supported_error() : error("write not supported") {}
    };
    struct io_error : error {
        explicit io_error(const std::string& what = "input/output error") : error(what) {}
    };
    struct timeout_error : error {
        timeout_error() : error("time-out") {}
    };
    // The pad has no such report (a model without an Eserial, for instance).
    struct report_not_supported_error : error {
        explicit report_not_supported_error(int reportId)
            : error("report " + std::to_string(reportId) + " not supported")
        {
        }
    };

    virtual ~Interface();

    virtual bool isConnected() const = 0;
    virtual void disconnect() = 0;
    // The USB product id of the connected pad; 0 when not connected.
    virtual std::uint16_t getProductId() const = 0;
    // The pad has a bulk endpoint for screen images.
    virtual bool supportsBulk() const = 0;

    // The queue of this interface's input reports (the same one every time).
    virtual std::shared_ptr<InterfaceQueue> interfaceQueue() = 0;
    // Sets the stop predicate of every queue of this interface, and wakes their waiters.
    virtual void queueSetPredicateAll(bool stop) = 0;
    virtual void queueNotifyAll() = 0;

    // The pad behind the interface, for the tablet protocol; throws not_connected_error when
    // there is none.
    virtual std::shared_ptr<Platform::StuKit::SimulatedPad> pad() const = 0;
};

// A pad attached by USB.
class UsbInterface : public Interface {
public:
    UsbInterface();
    ~UsbInterface() override;
    UsbInterface(const UsbInterface&) = delete;
    UsbInterface& operator=(const UsbInterface&) = delete;

    // Connects to the pad of an enumerated device. Without exclusiveLock the pad is shared
    // with every other open interface; with it, nobody else may have it open. An empty code
    // means connected; otherwise its message says why not.
    std::error_code connect(const UsbDevice& device, bool exclusiveLock);

    bool isConnected() const override;
    void disconnect() override;
    std::uint16_t getProductId() const override;
    bool supportsBulk() const override;
    std::shared_ptr<InterfaceQueue> interfaceQueue() override;
    void queueSetPredicateAll(bool stop) override;
    void queueNotifyAll() override;
    std::shared_ptr<Platform::StuKit::SimulatedPad> pad() const override;

private:
    mutable std::mutex mutex;
    std::shared_ptr<Platform::StuKit::SimulatedPad> connected;
    const std::shared_ptr<InterfaceQueue> queue = std::make_shared<InterfaceQueue>();
};

}  // namespace STU
}  // namespace WacomGSS
