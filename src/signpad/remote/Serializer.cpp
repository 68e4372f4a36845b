/*
 * Turns messages into byte buffers for the channel and back. The first byte of a buffer is the
 * message type: `serialize` picks a writer by the message's type and `deserialize` picks a reader
 * by that byte, so a writer and its reader must agree on field order, widths and offsets. Readers
 * check the length before they slice, and `bytes_slice` counts its last index in. Problems are
 * logged; an empty buffer or a null message reports failure, while some odd input is logged and
 * still converted. No state is kept between calls.
 */
#include "signpad/remote/Serializer.h"

#include <cmath>
#include <cstdint>

#include "base/LogFormat.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/MessageDeviceList.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/MessageDriverRequestDone.h"
#include "signpad/MessageError.h"
#include "signpad/MessageImage.h"
#include "signpad/MessageTabletSpec.h"
#include "signpad/PadUtilities.h"
#include "signpad/SignpadLog.h"
#include "signpad/TabletSpec.h"

namespace TORVEX {
namespace SignPad {

namespace {

// Sizes of whole pen messages: type 1, length field 2, state 1, x and y 4 each, pressure 2, which
// makes 14; the biometrical form adds a 4-byte time and reaches 18.
constexpr std::size_t kPenDataSize = 14;
constexpr std::size_t kBiometricalPenDataSize = 18;
// Values of the length field, which counts neither the type byte nor itself: 14 - 3 = 11 and 18 -
// 3 = 15.
constexpr int kPenDataLength = 11;
constexpr int kBiometricalPenDataLength = 15;
// Largest length that a one-byte length field can hold.
constexpr std::size_t kMaxShortField = 255;
// Highest error code taken as known; higher ones are logged but still passed on, in both
// directions.
constexpr int kMaxErrorType = MessageError::DEVICE_ERROR;

void fail(const std::string& text)
{
    logSignpad(2, text);
}

// Keeps the low 8 bits only: 256 becomes 0 and -1 becomes 255, so a length has to be limited
// before it gets here.
void push_byte(ByteVector& buffer, int value)
{
    buffer.push_back(static_cast<unsigned char>(value & 0xFF));
}

// A copy of `text` padded with spaces or cut to `width` bytes.
ByteVector fixed_field(const std::string& text, std::size_t width)
{
    ByteVector out = string_to_bytes(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

// Undoes the padding of `fixed_field`; blanks that ended the original text are lost with it.
std::string trimmed(const ByteVector& bytes)
{
    std::string text = bytes_to_string(bytes);
    trim(text);
    return text;
}

// Asked only about codes that have no case of their own in `read_async_command`; those it picks
// out need a 10-byte buffer there.
bool is_meaningless_command(int code)
{
    return code == 4 || code > MessageAsyncCommand::C_CONNECT_REMOTE_MOUSE_SIMULATOR;
}

// The message type alone decides the layout, so a plain pen message is written without a time even
// if it carries a biometrical point.
ByteVector serialize_pen_data(const MessageDriverPenData& m)
{
    const bool biometrical = m.type == Message::DRIVERBIOMETRICALPENDATA;
    ByteVector b;
    push_byte(b, m.type);
    append_bytes(b, short_to_bytes(biometrical ? kBiometricalPenDataLength : kPenDataLength));
    push_byte(b, m.point.state ? 1 : 0);
    append_bytes(b, float_to_bytes(m.point.x));
    append_bytes(b, float_to_bytes(m.point.y));
    append_bytes(b, short_to_bytes(m.point.pressure));
    if (biometrical) {
        // Stays 0 when the biometrical point is missing: the time is written anyway, because the
        // reader expects 18 bytes for this type.
        std::uint32_t time = 0;
        if (m.biometrical_point)
            time = m.biometrical_point->time;
        else
            fail("Serializer: Biometrical data missing when trying to serialize DRIVERBIOMETRICALPENDATA!");
        append_bytes(b, int_to_bytes(static_cast<int>(time)));
    }
    return b;
}

// A message without a spec is still written, with type 0, no address and resolution 0 x 0, which
// gives a valid buffer of 16 bytes.
ByteVector serialize_tablet_spec(const MessageTabletSpec& m)
{
    ByteVector nic;
    std::int32_t tabletType = 0;
    std::pair<std::int32_t, std::int32_t> resolution{0, 0};
    if (m.tablet_spec) {
        nic = m.tablet_spec->nic_address();
        tabletType = m.tablet_spec->tablet_type();
        resolution = m.tablet_spec->resolution();
    }
    if (nic.size() > kMaxShortField) {
        fail(makeString("Serializer: nic.size() to large to serialize: ", nic.size(), ">", kMaxShortField));
        // Its length byte cannot say more; cut, the buffer stays consistent for the reader.
        nic.resize(kMaxShortField);
    }
    ByteVector b;
    push_byte(b, Message::TABLETSPEC);
    // The 13 covers tablet type 4, address length 1, width 4 and height 4. A 6-byte address gives
    // 19, and 22 bytes in all with the type byte and this field.
    append_bytes(b, short_to_bytes(static_cast<int>(nic.size()) + 13));
    append_bytes(b, int_to_bytes(tabletType));
    push_byte(b, static_cast<int>(nic.size()));
    append_bytes(b, nic);
    append_bytes(b, int_to_bytes(resolution.first));
    append_bytes(b, int_to_bytes(resolution.second));
    return b;
}

// There is no length field: the command code itself tells the reader whether no value, one or two
// follow. A command given a value here needs the matching case in `read_async_command`.
ByteVector serialize_async_command(const MessageAsyncCommand& m)
{
    ByteVector b;
    push_byte(b, Message::ASYNCCOMMAND);
    push_byte(b, m.command);
    switch (m.command) {
        case MessageAsyncCommand::ENABLE_INKING:
        case MessageAsyncCommand::DISABLE_INKING:
        case MessageAsyncCommand::CLEAR_SCREEN:
        case MessageAsyncCommand::CLEAR_INK:
        case MessageAsyncCommand::REQUEST_DEVICE_LIST:
        case MessageAsyncCommand::DISCONNECT_DEVICE:
            break;
        case MessageAsyncCommand::C_CONNECT_REMOTE_MOUSE_SIMULATOR:
            append_bytes(b, int_to_bytes(m.value1));
            break;
        case MessageAsyncCommand::C_CONNECT_DEVICE:
        case MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE:
            append_bytes(b, int_to_bytes(m.value1));
            append_bytes(b, int_to_bytes(m.value2));
            break;
        // An unlisted command is logged and sent with both values, 10 bytes in all, the size
        // `read_async_command` demands for codes it calls unknown.
        default:
            fail(makeString("Serializer: async_command->asynccommand: unknown command type to serialize: ", m.command));
            append_bytes(b, int_to_bytes(m.value1));
            append_bytes(b, int_to_bytes(m.value2));
            break;
    }
    return b;
}

// The 4-byte size must equal the number of bytes after it, since `read_image` compares it with the
// buffer's length.
ByteVector serialize_image(const MessageImage& m)
{
    ByteVector b;
    push_byte(b, Message::IMAGE);
    append_bytes(b, int_to_bytes(static_cast<int>(m.image.size())));
    append_bytes(b, string_to_bytes(m.image));
    return b;
}

ByteVector serialize_notification(const MessageChannelNotification& m)
{
    ByteVector b;
    push_byte(b, Message::CHANNELNOTIFICATION);
    push_byte(b, m.code);
    if (m.text.size() > kMaxShortField) {
        // Unlike a tablet address, a text that is too long is dropped, not cut: the length byte
        // becomes 0 and the receiver still gets the code.
        fail(makeString("Channel notification message to long to serialize: ", m.text.size(), ">255"));
        push_byte(b, 0);
        return b;
    }
    push_byte(b, static_cast<int>(m.text.size()));
    append_bytes(b, string_to_bytes(m.text));
    return b;
}

// The required size follows from the type byte; the length field in bytes 1 and 2 is not looked
// at, and bytes beyond the required size are ignored.
std::unique_ptr<Message> read_pen_data(const ByteVector& buffer)
{
    const bool biometrical = buffer[0] == Message::DRIVERBIOMETRICALPENDATA;
    if (buffer.size() < (biometrical ? kBiometricalPenDataSize : kPenDataSize)) {
        fail(makeString("Serializer: Buffer to short to deserialize DRIVERPENDATA: ", buffer.size()));
        return nullptr;
    }
    const bool state = buffer[3] != 0;
    const float x = bytes_to_float(bytes_slice(buffer, 4, 7));
    const float y = bytes_to_float(bytes_slice(buffer, 8, 11));
    const int pressure = bytes_to_short(bytes_slice(buffer, 12, 13));
    // Senders write bit patterns; a point that is no point must not reach drawing or scaling.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        fail("Serializer: Pen point with coordinates that are not finite numbers dropped");
        return nullptr;
    }
    const PenPoint point({x, y}, pressure, state);
    if (!biometrical)
        return std::make_unique<MessageDriverPenData>(point);
    // The biometrical message carries the position, pressure and state twice, in the plain point
    // and in the biometrical one, so users of either see the same sample.
    const auto time = static_cast<std::uint32_t>(bytes_to_int(bytes_slice(buffer, 14, 17)));
    return std::make_unique<MessageDriverPenData>(
        point, std::make_unique<BiometricalPoint>(time, std::make_pair(x, y), pressure, state ? 1 : 0));
}

std::unique_ptr<Message> read_tablet_spec(const ByteVector& buffer)
{
    const std::size_t length = buffer.size();
    // The test for 3 bytes has to come first, as the length field can only be sliced once bytes 1
    // and 2 exist. The buffer may be longer than declared, but not shorter.
    if (length < 3 || length < static_cast<std::size_t>(bytes_to_short(bytes_slice(buffer, 1, 2))) + 3) {
        fail(makeString("Serializer: Buffer to short to deserialize TABLETSPEC: ", length));
        return nullptr;
    }
    const int declared = bytes_to_short(bytes_slice(buffer, 1, 2));
    // Byte 7 is the address length. It is read only if present; a shorter buffer gets 0 here and
    // is refused by the next test.
    const std::size_t n = length >= 8 ? buffer[7] : 0;
    if (length < 8 || declared != static_cast<int>(n) + 13) {
        fail(makeString("Serializer: TABLETSPEC address length does not match its length field: ", declared,
                        "!=", n + 13));
        return nullptr;
    }
    // declared = n + 13 and length >= declared + 3, so every field below lies in the buffer.
    auto spec = std::make_shared<TabletSpec>();
    spec->set_tablet_type(bytes_to_int(bytes_slice(buffer, 3, 6)));
    // With no address the slice would run from 8 to 7, so an empty vector is passed instead. With
    // n = 6 the address is bytes 8 to 13, the width 14 to 17 and the height 18 to 21.
    spec->set_nic_address(n ? bytes_slice(buffer, 8, 7 + n) : ByteVector());
    spec->set_resolution(
        {bytes_to_int(bytes_slice(buffer, 8 + n, 11 + n)), bytes_to_int(bytes_slice(buffer, 12 + n, 15 + n))});
    return std::make_unique<MessageTabletSpec>(spec);
}

// Codes with values are checked for their exact needs; other known codes need just the type and
// code bytes, and anything after those is ignored.
std::unique_ptr<Message> read_async_command(const ByteVector& buffer)
{
    const std::size_t length = buffer.size();
    if (length < 2) {
        fail(makeString("Serializer: Buffer to short to deserialize:", length));
        return nullptr;
    }
    const int code = buffer[1];
    switch (code) {
        case MessageAsyncCommand::C_CONNECT_DEVICE:
        case MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE:
            // Type, code and two 4-byte values make 10 bytes.
            if (length < 10) {
                fail(makeString("Serializer: Could not deserialize ASYNCCOMMAND::C_CONNECT_DEVICE. To small buffer:",
                                length, "<", 10));
                return nullptr;
            }
            return std::make_unique<MessageAsyncCommand>(code, bytes_to_int(bytes_slice(buffer, 2, 5)),
                                                         bytes_to_int(bytes_slice(buffer, 6, 9)));
        case MessageAsyncCommand::C_CONNECT_REMOTE_MOUSE_SIMULATOR:
            // This command has a single value, so 6 bytes are enough.
            if (length < 6) {
                fail(
                    makeString("Serializer: Could not deserialize ASYNCCOMMAND::C_CONNECT_REMOTE_MOUSE_SIMULATOR. "
                               "To small buffer:",
                               length, "<", 6));
                return nullptr;
            }
            return std::make_unique<MessageAsyncCommand>(code, bytes_to_int(bytes_slice(buffer, 2, 5)));
        default:
            break;
    }
    if (!is_meaningless_command(code))
        return std::make_unique<MessageAsyncCommand>(code);
    // An unknown code is logged but not refused: given 10 bytes it becomes a message with both
    // values, so receivers must cope with codes they don't know.
    fail(makeString("Serializer: Unknown command to deserialize: ", code));
    if (length < 10) {
        fail(makeString("Serializer: Could not deserialize unknown command. To small buffer:", length, "<", 10));
        return nullptr;
    }
    return std::make_unique<MessageAsyncCommand>(code, bytes_to_int(bytes_slice(buffer, 2, 5)),
                                                 bytes_to_int(bytes_slice(buffer, 6, 9)));
}

std::unique_ptr<Message> read_image(const ByteVector& buffer)
{
    const std::size_t length = buffer.size();
    if (length < 5) {
        fail(makeString("Serializer: Buffer to short to deserialize: ", length));
        return nullptr;
    }
    const std::int32_t size = bytes_to_int(bytes_slice(buffer, 1, 4));
    // The sign is tested before the cast, which would turn a negative size into a huge one. The
    // match must be exact: 1000 image bytes need a buffer of 1005. A size of 0 is refused too.
    if (size <= 0 || length != static_cast<std::size_t>(size) + 5) {
        fail(makeString("Serializer: Image data size and buffer do not match (buffer/data):", length - 5, "/", size));
        return nullptr;
    }
    return std::make_unique<MessageImage>(std::string(buffer.begin() + 5, buffer.end()), nullptr);
}

// A buffer without a code byte gives null and no log entry. An unknown code is logged and
// delivered unchanged, so the receiver still learns that an error occurred.
std::unique_ptr<Message> read_error(const ByteVector& buffer)
{
    if (buffer.size() < 2)
        return nullptr;
    const int code = buffer[1];
    if (code > kMaxErrorType)
        fail(makeString("Serializer: Unknown error type to deserialize: ", code));
    return std::make_unique<MessageError>(code);
}

// The code matters more than the text: once the three header bytes are there, a message with the
// code is returned, whatever state the text is in.
std::unique_ptr<Message> read_notification(const ByteVector& buffer)
{
    const std::size_t length = buffer.size();
    if (length < 3)
        return nullptr;
    const int code = buffer[1];
    const std::size_t textLength = buffer[2];
    // Returns before the length comparison, so with a text length of 0 any further bytes are
    // ignored.
    if (textLength == 0)
        return std::make_unique<MessageChannelNotification>(code);
    // With a text length of 5 the buffer must have exactly 8 bytes; otherwise the text is dropped
    // and the code kept.
    if (length != textLength + 3) {
        fail(makeString("Serializer: buff size to small to deserialize message: ", length, "!=", textLength + 3));
        return std::make_unique<MessageChannelNotification>(code);
    }
    return std::make_unique<MessageChannelNotification>(code, std::string(buffer.begin() + 3, buffer.end()));
}

}  // namespace

// Built on the first call; the language makes that initialization happen once even if several
// threads arrive together.
Serializer& Serializer::instance()
{
    static Serializer serializer;
    return serializer;
}

// Takes ownership, so the message is gone when this returns. The cast confirms that the object's
// class fits its type field; on a mismatch the case breaks out to the log entry at the end and the
// result is empty.
ByteVector Serializer::serialize(std::unique_ptr<Message> message) const
{
    if (!message) {
        fail("Serializer: Unknown message type to serialize!");
        return {};
    }
    switch (message->type) {
        case Message::DRIVERPENDATA:
        case Message::DRIVERBIOMETRICALPENDATA:
            if (auto* m = dynamic_cast<MessageDriverPenData*>(message.get()))
                return serialize_pen_data(*m);
            break;
        case Message::TABLETSPEC:
            if (auto* m = dynamic_cast<MessageTabletSpec*>(message.get()))
                return serialize_tablet_spec(*m);
            break;
        case Message::ASYNCCOMMAND:
            if (auto* m = dynamic_cast<MessageAsyncCommand*>(message.get()))
                return serialize_async_command(*m);
            break;
        case Message::IMAGE:
            if (auto* m = dynamic_cast<MessageImage*>(message.get()))
                return serialize_image(*m);
            break;
        case Message::DEVICELIST:
            if (auto* m = dynamic_cast<MessageDeviceList*>(message.get())) {
                // The type byte goes in first and the list is appended to it, which is why
                // `deserialize` reads the list from offset 1.
                ByteVector b;
                push_byte(b, Message::DEVICELIST);
                return serialize_device_list(std::move(b), *m);
            }
            break;
        case Message::ERROR:
            if (auto* m = dynamic_cast<MessageError*>(message.get())) {
                // Only logged: the low byte of the code is still sent, so -1 arrives as 255.
                if (m->code > kMaxErrorType || m->code < 0)
                    fail(makeString("Serializer: message_error->error_type: unknown error type to serialize: ",
                                    m->code));
                ByteVector b;
                push_byte(b, Message::ERROR);
                push_byte(b, m->code);
                return b;
            }
            break;
        // Needs no cast, since nothing but the type byte is sent.
        case Message::DRIVERREQUESTDONE: {
            ByteVector b;
            push_byte(b, Message::DRIVERREQUESTDONE);
            return b;
        }
        case Message::CHANNELNOTIFICATION:
            if (auto* m = dynamic_cast<MessageChannelNotification*>(message.get()))
                return serialize_notification(*m);
            break;
        default:
            break;
    }
    fail("Serializer: Unknown message type to serialize!");
    return {};
}

// Appends to whatever the buffer already holds: the device count, the record size, then one record
// of fixed width per device. Entries must not be null, as they are dereferenced unchecked.
ByteVector Serializer::serialize_device_list(ByteVector buffer, const MessageDeviceList& list) const
{
    push_byte(buffer, static_cast<int>(list.devices.size() % 256));
    push_byte(buffer, static_cast<int>(DeviceRecordSize));
    for (const std::shared_ptr<TabletInfo>& d : list.devices) {
        // Only reported here; `fixed_field` cuts the text below, so the record keeps its width and
        // the following ones their offsets.
        if (d->tablet_name.size() > TabletNameSize)
            fail(makeString("Serializer::serialize_device_list: tablet_name '", d->tablet_name,
                            "' is too long: ", d->tablet_name.size(), ">", TabletNameSize));
        if (d->serial_number.size() > SerialNumberSize)
            fail(makeString("Serializer::serialize_device_list: serial_number '", d->serial_number,
                            "' is too long: ", d->serial_number.size(), ">", SerialNumberSize));
        push_byte(buffer, d->device_type);
        append_bytes(buffer, int_to_bytes(d->tablet_type));
        // The remote flag, set for each device whatever its entry says: to the receiver these pads
        // are on the other side.
        push_byte(buffer, 1);
        push_byte(buffer, d->device_index);
        // Written twice because the record has two id fields; the reader takes the first as
        // `instanceId` and the second as `clientInstanceId`.
        append_bytes(buffer, int_to_bytes(d->instance_id));
        append_bytes(buffer, int_to_bytes(d->instance_id));
        append_bytes(buffer, int_to_bytes(d->screen_width));
        append_bytes(buffer, int_to_bytes(d->screen_height));
        append_bytes(buffer, fixed_field(d->tablet_name, TabletNameSize));
        append_bytes(buffer, fixed_field(d->serial_number, SerialNumberSize));
    }
    return buffer;
}

// Never returns null: a malformed list comes back without devices, just like one that has none,
// and the caller can't tell them apart. `offset` is the position of the count byte.
std::unique_ptr<MessageDeviceList> Serializer::deserialize_device_list(const ByteVector& buffer,
                                                                       std::size_t offset) const
{
    auto list = std::make_unique<MessageDeviceList>();
    if (buffer.size() < offset + 2)
        return list;
    const std::size_t count = buffer[offset];
    const std::size_t recordSize = buffer[offset + 1];
    const std::size_t first = offset + 2;
    // The records have one fixed layout; any other size (0 included) cannot be read.
    if (recordSize != DeviceRecordSize) {
        fail(makeString("Serializer: Invalid device record size: ", recordSize, "!=", DeviceRecordSize));
        return list;
    }
    // The size must match exactly. With offset 1 the records start at 3, so two records of 76
    // bytes need a buffer of 155.
    if (buffer.size() != first + count * recordSize) {
        fail(makeString("Serializer: Invalid buff size: ", buffer.size(), " (numb/instance size=", count, "/",
                        recordSize));
        return list;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Offsets in a record: 23 bytes of numbers and flags, a name of 21 (23 to 43) and a serial
        // number of 32 (44 to 75). They mirror the order in `serialize_device_list`; a changed
        // field shifts those after it in both methods.
        const std::size_t r = first + i * DeviceRecordSize;
        if (r + DeviceRecordSize > buffer.size())
            break;
        const int deviceType = buffer[r];
        const int tabletType = bytes_to_int(bytes_slice(buffer, r + 1, r + 4));
        const bool remote = buffer[r + 5] != 0;
        const int deviceIndex = buffer[r + 6];
        const int instanceId = bytes_to_int(bytes_slice(buffer, r + 7, r + 10));
        const int clientInstanceId = bytes_to_int(bytes_slice(buffer, r + 11, r + 14));
        const int width = bytes_to_int(bytes_slice(buffer, r + 15, r + 18));
        const int height = bytes_to_int(bytes_slice(buffer, r + 19, r + 22));
        const std::string name = trimmed(bytes_slice(buffer, r + 23, r + 43));
        const std::string serial = trimmed(bytes_slice(buffer, r + 44, r + 75));
        list->devices.push_back(std::make_shared<TabletInfo>(deviceType, tabletType, name, width, height, deviceIndex,
                                                             remote, clientInstanceId, serial, instanceId));
    }
    return list;
}

// Null means that nothing usable was read, so callers must check the result before using it.
std::unique_ptr<Message> Serializer::deserialize(const ByteVector& buffer) const
{
    if (buffer.empty()) {
        fail(makeString("Serializer: Buffer to short to deserialize: ", buffer.size()));
        return nullptr;
    }
    switch (buffer[0]) {
        case Message::DRIVERPENDATA:
        case Message::DRIVERBIOMETRICALPENDATA:
            return read_pen_data(buffer);
        case Message::TABLETSPEC:
            return read_tablet_spec(buffer);
        case Message::ASYNCCOMMAND:
            return read_async_command(buffer);
        case Message::IMAGE:
            return read_image(buffer);
        case Message::DEVICELIST:
            // Type, count and record size must be there; without this test a cut-off buffer would
            // pass as an empty list instead of null.
            if (buffer.size() < 3) {
                fail("Serializer: buffer size to small to deserialize DEVICE LIST");
                return nullptr;
            }
            return deserialize_device_list(buffer, 1);
        case Message::ERROR:
            return read_error(buffer);
        case Message::DRIVERREQUESTDONE:
            // The type byte is the whole message; further bytes are ignored.
            return std::make_unique<MessageDriverRequestDone>();
        case Message::CHANNELNOTIFICATION:
            return read_notification(buffer);
        default:
            fail("Serializer: Unknown type to deserialize!");
            return nullptr;
    }
}

}  // namespace SignPad
}  // namespace TORVEX
