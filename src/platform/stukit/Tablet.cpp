/*
 * Fronts one pad for the kit's callers: a call fetches the pad behind the interface afresh and
 * passes the request straight on, so a lost connection shows up as an exception from that call.
 * The part with state of its own is the encrypted session: startCapture agrees a key through one
 * of two handlers and records which, and decrypt later picks the handler by that record. The
 * record has its own mutex, so encryptionType and decrypt can run on a different thread from
 * startCapture.
 */
#include "platform/stukit/Tablet.h"

#include <algorithm>

#include "platform/stukit/EncryptionHandlers.h"
#include "platform/stukit/SimulatedPad.h"

namespace WacomGSS {
namespace STU {

Tablet::Tablet(std::unique_ptr<Interface> intf, std::shared_ptr<EncryptionHandler> handler,
               std::shared_ptr<EncryptionHandler2> handler2)
    : intf(std::move(intf)), handler(std::move(handler)), handler2(std::move(handler2))
{
}

Tablet::~Tablet()
{
    if (intf)
        intf->disconnect();
}

std::shared_ptr<Platform::StuKit::SimulatedPad> Tablet::link()
{
    if (!intf)
        throw Interface::not_connected_error();
    return intf->pad();
}

std::uint16_t Tablet::getProductId()
{
    return link()->preset.productId;
}

Capability Tablet::getCapability()
{
    return link()->capability();
}

std::string Tablet::getEserial()
{
    return link()->eserial();
}

std::string Tablet::getUid2()
{
    return link()->uid2();
}

bool Tablet::isSupported(std::uint8_t reportId)
{
    const std::shared_ptr<Platform::StuKit::SimulatedPad> pad = link();
    try {
        const std::vector<std::uint8_t> list = pad->reportList();
        return std::find(list.begin(), list.end(), reportId) != list.end();
    } catch (const Interface::report_not_supported_error&) {
        return true;  // no list: every report may be there
    }
}

std::array<std::uint8_t, 16> Tablet::getDHprime()
{
    return link()->dhPrime();
}

void Tablet::startCapture(std::uint32_t sessionId)
{
    // Held for the whole method, so the key exchange and the start of the session go to the same
    // pad.
    const std::shared_ptr<Platform::StuKit::SimulatedPad> pad = link();
    // The queue's address serves only as a token for who started the session; endCapture passes
    // the one it gets the same way.
    const void* owner = intf->interfaceQueue().get();
    int type = 0;
    if (handler2 && isSupported(ReportId_EncryptionCommand)) {
        try {
            handler2->computeSessionKey(pad->rsaExchange(handler2->generatePublicKey()));
            type = 3;
        } catch (const Interface::report_not_supported_error&) {
            // A pad without a list of its reports that has no key transport after all.
        }
    }
    // Reached with type 0 when there is no handler2, the report is not listed, or the exchange was
    // refused. Without a handler or a prime it throws before the pad has started anything.
    if (type == 0) {
        const std::array<std::uint8_t, 16> prime = pad->dhPrime();
        if (!handler || prime == std::array<std::uint8_t, 16>{})
            throw Interface::write_not_supported_error();
        handler->computeSharedKey(pad->dhExchange(handler->generateHostPublicKey(prime, pad->dhBase())));
        type = 2;
    }
    pad->startCapture(owner, sessionId, type);
    std::lock_guard<std::mutex> lock(mutex);
    activeType = type;
}

void Tablet::endCapture()
{
    link()->endCapture(intf->interfaceQueue().get());
    std::lock_guard<std::mutex> lock(mutex);
    activeType = 0;
}

int Tablet::encryptionType() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return activeType;
}

void Tablet::decrypt(std::uint8_t block[16])
{
    // The type is copied out under the lock, which is released before the handler runs, so the
    // mutex does not serialize the handlers themselves.
    const int type = encryptionType();
    if (type == 2 && handler)
        handler->decrypt(block);
    else if (type == 3 && handler2)
        handler2->decrypt(block);
}

void Tablet::setInkingMode(std::uint8_t mode)
{
    link()->setInkingMode(mode);
}

void Tablet::setClearScreen()
{
    link()->clearScreen();
}

void Tablet::writeImage(EncodingMode mode, const std::vector<std::uint8_t>& data)
{
    link()->writeImage(static_cast<std::uint8_t>(mode), data);
}

Status Tablet::getStatus()
{
    return link()->status();
}

std::shared_ptr<InterfaceQueue> Tablet::interfaceQueue()
{
    if (!intf)
        throw Interface::not_connected_error();
    return intf->interfaceQueue();
}

}  // namespace STU
}  // namespace WacomGSS
