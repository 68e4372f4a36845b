/*
 * Implements the entry points of a Citrix virtual-channel driver and relays the channel's bytes in
 * both directions. load() must come first, as it keeps the host's call-back; DriverOpen then opens
 * the channel, hooks its incoming data, picks a send path and starts either the local TCP link or
 * the nested channel. Incoming data passes through on_channel_data(), outgoing data through
 * ctxUpperPassthrough(). A buffer the host refuses is remembered in the shared DriverState, and
 * its sender waits until DriverPoll has sent it again or the driver closes.
 */
#include "relay/MoravaneDriver.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/CitrixChannelTransport.h"
#include "channels/DataPacket.h"
#include "channels/VCMessageType.h"
#include "relay/ClientCommunicator.h"
#include "relay/RelayLog.h"

namespace VC = Platform::VChannel;

namespace {

constexpr const char* kChannelName = "CTXFTH";
constexpr std::uint16_t kOpenSize = 24;
constexpr std::uint16_t kInfoSize = 8;
constexpr std::uint16_t kQuerySize = 16;
constexpr std::uint16_t kModuleRecordSize = sizeof(VC::ModuleRecord);

// The one state of the process: load() fills in the host call, DriverOpen the channel and the send
// path, and the senders the pending buffer.
struct DriverState {
    VC::HostCallFn hostCall = nullptr;
    void* hostData = nullptr;
    std::uint16_t channel = 0;
    void* driverData = nullptr;
    VC::QueuedWriteFn queuedWrite = nullptr;
    bool highPerformance = false;
    VC::SendDataFn sendData = nullptr;
    // Decides where both directions lead: to the outer session's channel when true, to the TCP
    // link when false.
    std::atomic<bool> nested{false};
    // Releases senders that wait for a refused buffer, since no later poll may come to take it.
    std::atomic<bool> closing{false};
    // A buffer the client refused for now; it stays in the sender's memory until re-sent.
    std::atomic<const std::uint8_t*> pending{nullptr};
    // Belongs to pending and is read and written under sendLock only.
    std::uint16_t pendingLength = 0;
    // Handed to queuedWrite by address, so it lives here rather than on the stack of a send call.
    VC::MemorySection section;
    // Keeps a re-send from DriverPoll and a new send from another thread from mixing up the
    // pending buffer.
    std::mutex sendLock;
};

DriverState& state()
{
    static DriverState driver;
    return driver;
}

// The entries are positional, so their order must follow the members of VC::DriverProcedures. The
// client gets a pointer to this table, which therefore has to outlive load().
const VC::DriverProcedures procedures = {
    MoravaneDriver::DriverOpen,
    MoravaneDriver::DriverClose,
    MoravaneDriver::DriverInfo,
    MoravaneDriver::DriverPoll,
    MoravaneDriver::DriverQueryInformation,
    MoravaneDriver::DriverSetInformation,
    MoravaneDriver::DriverGetLastError,
};

// Wraps the record in the request form the host expects. The request points at the caller's
// record, so what the host fills in, such as the channel number, is read from there afterwards.
// Gives -1 when load() has not supplied a call-back.
int hostCall(int function, std::uint32_t informationClass, void* record, std::uint16_t recordSize)
{
    DriverState& driver = state();
    VC::InformationRequest request;
    request.informationClass = informationClass;
    request.record = record;
    request.recordSize = recordSize;
    return driver.hostCall ? driver.hostCall(driver.hostData, function, &request, sizeof request) : -1;
}

// Keeps the sender's buffer alive until the client has taken a refused one.
void waitWhilePending()
{
    // Looks every millisecond. Must not be called with sendLock held: the re-send that clears
    // pending needs that lock, and it has to come from another thread.
    DriverState& driver = state();
    while (driver.pending.load() && !driver.closing)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The TCP side takes a vector, so the bytes are copied there; the nested side gets the host's
// buffer directly.
void on_channel_data(VC::DriverRecord*, std::uint16_t, const std::uint8_t* buffer, std::uint16_t length)
{
    if (state().nested) {
        ctxChannelWrite(buffer, length);
        return;
    }
    ClientCommunicator::send_to_client(std::vector<std::uint8_t>(buffer, buffer + length));
}

// A piece of the outer channel's read, on its way to the server side. The host may refuse it
// for now and take it at a later poll; until then the next piece waits, and so does the
// reader's buffer, which the refused piece still points into.
int pass_up_nested(const void* buffer, std::uint16_t length)
{
    const int rc = MoravaneDriver::ctxUpperPassthrough(buffer, length);
    if (rc != VC::ClientStatusTryAgain)
        return rc;
    waitWhilePending();
    // If pending is still set, closing ended the wait, and the refusal is passed on; otherwise the
    // piece is reported as sent.
    return state().pending.load() ? rc : VC::ClientStatusSuccess;
}

// Runs on the link thread, which reuses the chunk's memory for its next read. Returning while the
// chunk is still pending would let new data overwrite it, so waiting here also pauses the reading.
// A chunk holds at most 128 bytes, so the cast to 16 bits loses nothing.
void on_client_data(const std::vector<std::uint8_t>& chunk)
{
    MoravaneDriver::ctxUpperPassthrough(chunk.data(), static_cast<std::uint16_t>(chunk.size()));
    waitWhilePending();
}

// The packet is a local vector and the send path keeps only a pointer to it, so the function must
// not return before the wait is over.
void request_server_disconnect()
{
    const std::vector<std::uint8_t> bytes =
        DataPacket(VC_STATE_DISCONNECTED, std::string(MoravaneDriver::DisconnectText)).bytes();
    MoravaneDriver::ctxUpperPassthrough(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    waitWhilePending();
}

}  // namespace

namespace MoravaneDriver {

int load(VC::DriverLink* link)
{
    if (!link)
        return -1;
    // Done before anything else, so that messages of the channel code reach the relay's log from
    // the start.
    RelayLog::takeChannelLog();
    DriverState& driver = state();
    driver.hostCall = link->hostCall;
    driver.hostData = link->hostData;
    link->procedures = &procedures;
    return VC::ClientStatusSuccess;
}

// The steps build on each other: the hook needs the channel number, and the send properties need
// the driverData that came back with the hook. The first host call that fails ends the opening,
// and its code goes back to the client.
int DriverOpen(VC::DriverRecord* record, void*, std::uint16_t* size)
{
    DriverState& driver = state();
    if (size)
        *size = kOpenSize;
    // A previous DriverClose leaves this set, and with it set a sender would no longer wait for
    // its refused buffer.
    driver.closing = false;
    VC::OpenChannelRecord open;
    open.name = kChannelName;
    int rc = hostCall(VC::HostQueryInformation, VC::OpenVirtualChannel, &open, sizeof open);
    if (rc != VC::ClientStatusSuccess)
        return rc;
    driver.channel = open.channel;
    if (record)
        record->driverValue = 0;

    VC::WriteHookRecord hook;
    hook.channel = driver.channel;
    hook.driver = record;
    hook.onChannelData = on_channel_data;
    rc = hostCall(VC::HostSetInformation, VC::RegisterWriteHook, &hook, sizeof hook);
    if (rc != VC::ClientStatusSuccess) {
        RelayLog::write(RelayLog::Critical, "vdfetcher:DriverOpen: Could not register write hook. rc %d", rc);
        return rc;
    }
    // Filled in by the host during the hook registration; the send calls need both.
    driver.driverData = hook.driverData;
    driver.queuedWrite = hook.queuedWrite;

    VC::SendPathRecord path;
    // The version goes in as 1 and is read back: a value other than zero selects sendData, zero
    // leaves queuedWrite as the send path.
    path.version = 1;
    rc = hostCall(VC::HostQueryInformation, VC::WriteHookEx, &path, sizeof path);
    if (rc != VC::ClientStatusSuccess) {
        RelayLog::write(RelayLog::Critical, "vdfetcher:DriverOpen: WD WriteHookEx failed. rc %d", rc);
        return rc;
    }
    driver.highPerformance = path.version != 0;
    driver.sendData = path.sendData;
    if (driver.highPerformance) {
        VC::SendPropertiesRecord properties;
        properties.driverData = driver.driverData;
        properties.value = 1;
        properties.flags = 1;
        rc = hostCall(VC::HostSetInformation, VC::SendProperties, &properties, sizeof properties);
        if (rc != VC::ClientStatusSuccess) {
            RelayLog::write(RelayLog::Critical, "vdfetcher:DriverOpen: WdSet_HPC_Properties failed. rc %d", rc);
            return rc;
        }
    }

    driver.nested = ctxCheckPassthrough(nullptr);
    if (driver.nested) {
        // Registered before the fetcher is started, so that the first piece it reads already has
        // somewhere to go.
        ctxSetPassthroughUpcall(pass_up_nested);
        if (ctxFetcherInit(nullptr, true) == 1)
            RelayLog::write(RelayLog::Information, "CTX: initializing nested Citrix connection...");
        else
            RelayLog::write(RelayLog::Critical, "CTX: error initializing nested Citrix connection...");
    } else {
        RelayLog::write(RelayLog::Information, "%s", "");
        RelayLog::write(RelayLog::Information, "CTX session has opened.");
        // Started last: its thread may send as soon as data arrives, and by then the channel and
        // the send path must be in place.
        ClientCommunicator::start(request_server_disconnect, on_client_data);
    }
    return VC::ClientStatusSuccess;
}

int DriverClose(VC::DriverRecord*, void*, std::uint16_t*)
{
    DriverState& driver = state();
    RelayLog::write(RelayLog::Information, "CTX session has closed. Stopping communication with Zentrel client...");
    // A sender waiting for a refused buffer gives up: the client takes nothing more.
    driver.closing = true;
    // stop() joins the link thread, which may be sitting in waitWhilePending(). With closing not
    // yet set, that join could wait forever.
    if (driver.nested)
        ctxFetcherRelease();
    else
        ClientCommunicator::stop();
    return VC::ClientStatusSuccess;
}

int DriverInfo(VC::DriverRecord*, VC::InfoRecord* info, std::uint16_t* size)
{
    if (size)
        *size = kInfoSize;
    if (!info)
        return VC::ClientErrorBufferTooSmall;
    // Works in two steps: a missing or too small buffer gets the needed size back in byteCount,
    // and the client can call again with enough room.
    if (info->byteCount < kModuleRecordSize || !info->buffer) {
        info->byteCount = kModuleRecordSize;
        return VC::ClientErrorBufferTooSmall;
    }
    info->byteCount = kModuleRecordSize;
    // The record is written field by field: the other bytes stay as the client gave them.
    auto* module = reinterpret_cast<VC::ModuleRecord*>(info->buffer);
    // The two-byte fields are copied with memcpy because the client's buffer need not be aligned
    // for them.
    const std::uint16_t byteCount = kModuleRecordSize;
    const std::uint16_t zero = 0;
    std::memcpy(&module->byteCount, &byteCount, sizeof byteCount);
    module->moduleClass = 3;
    module->versionLow = 1;
    module->versionHigh = 1;
    // Cleared first, so that the three letters are followed by zeros up to the end of the field.
    std::memset(module->hostModuleName, 0, sizeof module->hostModuleName);
    std::memcpy(module->hostModuleName, "ICA", 3);
    std::memcpy(&module->flags, &zero, sizeof zero);
    std::memcpy(&module->dataLength, &zero, sizeof zero);
    return VC::ClientStatusSuccess;
}

// Passing a null buffer re-sends the pending one, which is what frees a sender in
// waitWhilePending(). If the host refuses again, the buffer stays pending for the next poll and
// the client gets the try-again code.
int DriverPoll(VC::DriverRecord*, VC::PollRecord* poll, std::uint16_t*)
{
    if (!poll || poll->outputReady == 0)
        return VC::ClientStatusNoData;
    const int rc = ctxUpperPassthrough(nullptr, 0);
    if (rc != VC::ClientStatusSuccess) {
        RelayLog::write(RelayLog::Critical, "DriverPoll: re-sending buffer failed %d", rc);
        return rc;
    }
    return VC::ClientStatusSuccess;
}

int DriverQueryInformation(VC::DriverRecord*, void*, std::uint16_t* size)
{
    if (size)
        *size = kQuerySize;
    return VC::ClientStatusSuccess;
}

int DriverSetInformation(VC::DriverRecord*, void*, std::uint16_t*)
{
    return VC::ClientStatusSuccess;
}

// Without a driver record the error is reported as 0; the message text is left empty in either
// case.
int DriverGetLastError(VC::DriverRecord* driver, VC::LastErrorRecord* lastError)
{
    RelayLog::write(RelayLog::Debug, "Linkward::DriverGetLastError() entered");
    if (!lastError)
        return VC::ClientStatusSuccess;
    lastError->error = driver ? driver->lastError : 0;
    lastError->message[0] = '\0';
    return VC::ClientStatusSuccess;
}

// No copy is made, so the caller must keep the buffer alive while it is pending.
// ClientStatusTryAgain means it was refused and kept for a re-send; with other results nothing
// stays pending.
int ctxUpperPassthrough(const void* buffer, std::uint16_t length)
{
    DriverState& driver = state();
    std::lock_guard<std::mutex> guard(driver.sendLock);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (!bytes) {
        bytes = driver.pending;
        length = driver.pendingLength;
    }
    // Stays -1 when DriverOpen has set up no send path; the default branch below then drops the
    // buffer and returns -1.
    int result = -1;
    if (driver.highPerformance && driver.sendData) {
        result = driver.sendData(driver.driverData, driver.channel, bytes, length, 1, 1);
    } else if (driver.queuedWrite) {
        driver.section.length = length;
        driver.section.pointer = bytes;
        result = driver.queuedWrite(driver.driverData, driver.channel, &driver.section, 1, 0);
    }
    // The length is stored before the pointer, because the pointer is what waiting threads watch
    // without the lock.
    const auto keep = [&](const std::uint8_t* pendingBytes, std::uint16_t pendingLength) {
        driver.pendingLength = pendingLength;
        driver.pending = pendingBytes;
    };
    switch (result) {
        case VC::ClientStatusSuccess:
            keep(nullptr, 0);
            return VC::ClientStatusSuccess;
        // Running out of output buffers is temporary, so it is turned into the try-again code that
        // the callers test for.
        case VC::ClientErrorNoOutbuf:
            RelayLog::write(RelayLog::Warning, "ctxUpperPassthrough: CLIENT_ERROR_NO_OUTBUF. rc %d", result);
            keep(bytes, length);
            return VC::ClientStatusTryAgain;
        case VC::ClientStatusNoData:
            RelayLog::write(RelayLog::Debug, "ctxUpperPassthrough: CLIENT_STATUS_NO_DATA. rc %d", result);
            keep(nullptr, 0);
            return VC::ClientStatusNoData;
        case VC::ClientStatusTryAgain:
            RelayLog::write(RelayLog::Critical, "ctxUpperPassthrough: Unknown result. rc %d", result);
            keep(bytes, length);
            return VC::ClientStatusTryAgain;
        default:
            // A busy buffer is worth a retry only on the high-performance path; on the queued path
            // the same code counts as a failure.
            if (result == VC::ClientErrorBufferStillBusy && driver.highPerformance) {
                RelayLog::write(RelayLog::Critical, "ctxUpperPassthrough: CLIENT_ERROR_BUFFER_STILL_BUSY. rc %d",
                                result);
                keep(bytes, length);
                return VC::ClientStatusTryAgain;
            }
            RelayLog::write(RelayLog::Critical, "ctxUpperPassthrough: Unknown result. rc %d", result);
            // Clearing the buffer on a failure gives up its bytes, but it also lets a sender
            // waiting for them go on.
            keep(nullptr, 0);
            return result;
    }
}

}  // namespace MoravaneDriver
