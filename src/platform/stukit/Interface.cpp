/*
 * Hands a pad's raw reports to the threads that read them, and ties one interface object to one
 * simulated pad. The pad pushes reports or a failure into the shared queue, and readers take them
 * out by waiting or polling. An interface keeps one queue for its whole life, and the queue's
 * address is also the owner key under which the pad knows the opener.
 */
#include "platform/stukit/Interface.h"

#include "platform/stukit/SimulatedPad.h"
#include "platform/stukit/Simulator.h"

namespace WacomGSS {
namespace STU {

// The stop flag wins over a stored failure, and the failure over queued reports. Reading does not
// clear the failure, so a later wait throws it again.
bool InterfaceQueue::wait_getReport(Report& report)
{
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return stop || failure || !reports.empty(); });
    if (stop)
        return false;
    if (failure)
        std::rethrow_exception(failure);
    report = std::move(reports.front());
    reports.pop_front();
    return true;
}

bool InterfaceQueue::try_getReport(Report& report)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stop || reports.empty())
        return false;
    report = std::move(reports.front());
    reports.pop_front();
    return true;
}

void InterfaceQueue::setPredicate(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    stop = value;
}

// Call it after setPredicate(): that one only stores the flag, and a blocked reader checks it
// again when woken.
void InterfaceQueue::notifyAll()
{
    condition.notify_all();
}

void InterfaceQueue::push(Report report)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(std::move(report));
    }
    condition.notify_all();
}

void InterfaceQueue::setException(std::exception_ptr error)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        failure = std::move(error);
    }
    condition.notify_all();
}

Interface::~Interface() = default;

UsbInterface::UsbInterface() = default;

UsbInterface::~UsbInterface()
{
    disconnect();
}

std::error_code UsbInterface::connect(const UsbDevice& device, bool exclusiveLock)
{
    // An earlier connection goes first, since the same pad would otherwise still count it as an
    // opener and refuse an exclusive open.
    disconnect();
    const std::shared_ptr<Platform::StuKit::SimulatedPad> found =
        Platform::StuKit::Simulator::instance().find(device.fileName);
    if (!found)
        return std::make_error_code(std::errc::no_such_device);
    const std::error_code result = found->open(queue.get(), queue, exclusiveLock);
    if (!result) {
        std::lock_guard<std::mutex> lock(mutex);
        connected = found;
    }
    return result;
}

bool UsbInterface::isConnected() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connected != nullptr;
}

void UsbInterface::disconnect()
{
    std::shared_ptr<Platform::StuKit::SimulatedPad> previous;
    {
        std::lock_guard<std::mutex> lock(mutex);
        previous = std::move(connected);
        connected.reset();
    }
    // Outside the lock, so that the pad's own mutex is not taken while this one is held.
    if (previous)
        previous->close(queue.get());
}

std::uint16_t UsbInterface::getProductId() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connected ? connected->preset.productId : 0;
}

bool UsbInterface::supportsBulk() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connected && connected->preset.bulk;
}

std::shared_ptr<InterfaceQueue> UsbInterface::interfaceQueue()
{
    return queue;
}

void UsbInterface::queueSetPredicateAll(bool stop)
{
    queue->setPredicate(stop);
}

void UsbInterface::queueNotifyAll()
{
    queue->notifyAll();
}

std::shared_ptr<Platform::StuKit::SimulatedPad> UsbInterface::pad() const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!connected)
        throw not_connected_error();
    return connected;
}

}  // namespace STU
}  // namespace WacomGSS
