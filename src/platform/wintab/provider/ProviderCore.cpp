/*
 * Serves the tablet interface's calls from one shared core that holds the device list, the open
 * contexts with their packet queues, the overlap order and the manager windows, all guarded by one
 * mutex. A pen sample enters through deliver(), which walks the overlap order to pick a context,
 * has format() turn the sample into packet fields, and queues the result until packet() or
 * packetsGet() takes it out. Calls that notify windows collect their messages under the lock and
 * hand them to send() once it is released. Contexts are known outside by handles that are plain
 * counter values, looked up on each call, so a stale handle simply fails.
 */
#include "platform/wintab/provider/ProviderCore.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Platform {
namespace Wintab {

namespace {

// As a context's lcDevice this matches every device: open() skips the index check for it and
// deliver() accepts samples from whichever device sent them.
constexpr UINT kAnyDevice = 0xFFFFFFFFu;
// The fields a packet can hold here, all 32 bits wide, in the order of their bits.
constexpr WTPKT kFieldOrder[] = {PK_STATUS, PK_TIME, PK_CHANGED, PK_SERIAL_NUMBER,  PK_CURSOR, PK_BUTTONS,
                                 PK_X,      PK_Y,    PK_Z,       PK_NORMAL_PRESSURE};
// Must name the same bits as kFieldOrder. A bit present only here would pass the check in open()
// and set(), yet format() would never write it, and the caller's packet layout would be off by one
// field.
constexpr WTPKT kSupportedFields = PK_STATUS | PK_TIME | PK_CHANGED | PK_SERIAL_NUMBER | PK_CURSOR | PK_BUTTONS | PK_X |
                                   PK_Y | PK_Z | PK_NORMAL_PRESSURE;
constexpr std::uint32_t kPenCursor = 1;
constexpr int kDefaultQueueSize = 8;

// The id is the numeric value of the handle and serves as key in contexts and as entry in order;
// nothing is ever dereferenced through it.
std::uintptr_t idOf(HCTX context)
{
    return reinterpret_cast<std::uintptr_t>(context);
}

HCTX handleOf(std::uintptr_t id)
{
    return reinterpret_cast<HCTX>(id);
}

// Scales an input coordinate into the output range; a negative output extent runs the axis
// the other way. Inputs outside the input range are held at its edges.
std::int32_t mapAxis(std::int32_t value, LONG inOrg, LONG inExt, LONG outOrg, LONG outExt)
{
    // A zero extent has no range to scale and would divide by zero below, so every input lands on
    // the output origin.
    if (inExt == 0)
        return outOrg;
    // Both extents are widened to 64 bits before the sign is dropped and the product formed,
    // because the product of two 32-bit extents does not fit in 32 bits.
    const std::int64_t span = inExt < 0 ? -static_cast<std::int64_t>(inExt) : inExt;
    const std::int64_t out = outExt < 0 ? -static_cast<std::int64_t>(outExt) : outExt;
    const std::int64_t t = std::clamp<std::int64_t>(static_cast<std::int64_t>(value) - inOrg, 0, span);
    const std::int64_t scaled = t * out / span;
    // With inOrg 0, inExt 100, outOrg 0 and value 30, an outExt of 50 gives 15, while -50 gives 0
    // + 50 - 15 = 35, so the axis runs backwards within the same range.
    return static_cast<std::int32_t>(outExt >= 0 ? outOrg + scaled : outOrg + out - scaled);
}

// Returns the size in bytes including the terminator, and with a null output only that, so a
// caller can ask for the size first. A three-character text answers 8 bytes.
UINT writeText(const std::u16string& text, void* output)
{
    const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
    if (output) {
        std::memcpy(output, text.data(), text.size() * sizeof(char16_t));
        std::memset(static_cast<char*>(output) + text.size() * sizeof(char16_t), 0, sizeof(char16_t));
    }
    return static_cast<UINT>(bytes);
}

}  // namespace

ProviderCore& ProviderCore::instance()
{
    static ProviderCore core;
    return core;
}

// Detaching also resets the order to the system entry alone, since deliver() looks up every other
// id in contexts. nextHandle keeps counting, so handles from before a detach do not come to mean
// new contexts.
void ProviderCore::setHost(const ZentrelWintabHost* newHost)
{
    std::lock_guard<std::mutex> guard(mutex);
    host = newHost;
    if (!newHost) {
        contexts.clear();
        order.assign(1, kSystemContext);
        managers.clear();
    }
}

void ProviderCore::setAvailable(bool up)
{
    std::lock_guard<std::mutex> guard(mutex);
    available = up;
}

// Asks the host twice, first without a buffer for the length and then for the text. The host
// pointer is copied under the lock and called outside it, as in send().
std::string ProviderCore::setting(const std::string& key) const
{
    const ZentrelWintabHost* h;
    {
        std::lock_guard<std::mutex> guard(mutex);
        h = host;
    }
    if (!h || !h->read_setting)
        return {};
    const int length = h->read_setting(h->context, key.c_str(), nullptr, 0);
    if (length <= 0)
        return {};
    // One extra character leaves room for the terminator the host may write; the resize below
    // drops it again.
    std::string value(static_cast<std::size_t>(length) + 1, '\0');
    h->read_setting(h->context, key.c_str(), value.data(), length + 1);
    value.resize(static_cast<std::size_t>(length));
    return value;
}

// Must be called without the mutex held: it locks the mutex itself to read the host, and the mutex
// is not recursive. Calling the host unlocked also lets its handler call back into the core.
void ProviderCore::send(const std::vector<Post>& posts) const
{
    const ZentrelWintabHost* h;
    {
        std::lock_guard<std::mutex> guard(mutex);
        h = host;
    }
    if (!h || !h->post_message)
        return;
    for (const Post& p : posts)
        h->post_message(h->context, p.window, p.message, p.wParam, p.lParam);
}

// The list is replaced before the messages go out, so a window that reacts by calling info()
// already sees the new devices.
void ProviderCore::setDevices(std::vector<TabletDevice> devices, bool announce)
{
    std::vector<Post> posts;
    {
        std::lock_guard<std::mutex> guard(mutex);
        deviceList = std::move(devices);
        if (announce) {
            // lParam: the category and item that changed.
            const std::intptr_t what = static_cast<std::intptr_t>(WTI_INTERFACE | (IFC_NDEVICES << 16));
            // Each context chooses its own message base, so the message keeps its offset from
            // WT_DEFBASE: a base of WT_DEFBASE + 16 receives WT_INFOCHANGE + 16. Manager windows
            // below get the unshifted number.
            for (const auto& entry : contexts)
                posts.push_back(
                    {entry.second.window, entry.second.record.lcMsgBase + (WT_INFOCHANGE - WT_DEFBASE), 0, what});
            for (const auto& manager : managers)
                posts.push_back({manager.second, WT_INFOCHANGE, 0, what});
        }
    }
    send(posts);
}

std::vector<TabletDevice> ProviderCore::devices() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return deviceList;
}

void ProviderCore::setFaults(const ProviderFaults& faults)
{
    std::lock_guard<std::mutex> guard(mutex);
    faultSet = faults;
}

ProviderFaults ProviderCore::faults() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return faultSet;
}

std::vector<std::pair<LOGCONTEXTW, int>> ProviderCore::openContexts() const
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::pair<LOGCONTEXTW, int>> out;
    // The map is sorted by id and ids only grow, which yields the order of opening. The status is
    // worked out afresh because the stored one dates from an earlier moment.
    for (const auto& entry : contexts) {
        LOGCONTEXTW record = entry.second.record;
        record.lcStatus = statusOf(entry.first, entry.second);
        out.emplace_back(record, entry.second.queueSize);
    }
    return out;
}

// Call with the mutex held and use the pointer only while it stays held, since another thread
// could otherwise erase the context. A null handle becomes id 0, which is never a key, so it finds
// nothing.
ProviderCore::Context* ProviderCore::find(HCTX context)
{
    auto it = contexts.find(idOf(context));
    return it == contexts.end() ? nullptr : &it->second;
}

// Only the very first entry of the order counts as on top. A context just below it is reported
// obscured even when the one above is disabled and the pen therefore reaches the lower one.
UINT ProviderCore::statusOf(std::uintptr_t id, const Context& c) const
{
    UINT status = 0;
    if (!c.enabled)
        status |= CXS_DISABLED;
    if (!order.empty() && order.front() == id)
        status |= CXS_ONTOP;
    else
        status |= CXS_OBSCURED;
    return status;
}

// Needs the mutex held and a valid device index; info() checks the range first. Fields not set
// here stay zero, so packets carry absolute values and no WT_PACKET is posted unless the
// application adds CXO_MESSAGES.
LOGCONTEXTW ProviderCore::defaultContext(std::size_t device) const
{
    const TabletDevice& d = deviceList[device];
    LOGCONTEXTW c{};
    const std::u16string name = u"Pen display digitizing";
    std::copy(name.begin(), name.end(), c.lcName);
    c.lcOptions = CXO_SYSTEM;
    c.lcMsgBase = WT_DEFBASE;
    c.lcDevice = static_cast<UINT>(device);
    c.lcPktRate = 200;
    c.lcPktData = PK_BUTTONS | PK_X | PK_Y | PK_NORMAL_PRESSURE;
    c.lcMoveMask = c.lcPktData;
    c.lcBtnDnMask = 0xFFFFFFFFu;
    c.lcBtnUpMask = 0xFFFFFFFFu;
    // Both ends of the axis count, hence the + 1: an axis from 0 to 9999 has an extent of 10000.
    // Equal input and output extents make mapAxis() pass coordinates through unscaled.
    c.lcInExtX = d.x.axMax - d.x.axMin + 1;
    c.lcInExtY = d.y.axMax - d.y.axMin + 1;
    c.lcOutExtX = c.lcInExtX;
    c.lcOutExtY = c.lcInExtY;
    c.lcSensX = c.lcSensY = c.lcSensZ = 0x10000;
    c.lcSysSensX = c.lcSysSensY = 0x10000;
    return c;
}

// Returns the number of bytes the item takes, copying it only when output is given; 0 means the
// item is unknown or the query failed.
UINT ProviderCore::info(UINT category, UINT index, void* output)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (faultSet.unavailable || !available)
        return 0;
    if (category == 0)
        return sizeof(LOGCONTEXTW);  // the largest item
    if (category == WTI_INTERFACE) {
        if (index != IFC_NDEVICES || faultSet.deviceCountFails)
            return 0;
        const UINT count = static_cast<UINT>(deviceList.size());
        if (output)
            std::memcpy(output, &count, sizeof count);
        return sizeof count;
    }
    // Device n answers under category WTI_DEVICES + n, and its default context under WTI_DDCTXS +
    // n, so the valid categories follow the current list size.
    if (category >= WTI_DEVICES && category < WTI_DEVICES + deviceList.size()) {
        const TabletDevice& d = deviceList[category - WTI_DEVICES];
        const AXIS* axis = nullptr;
        switch (index) {
            case DVC_NAME:
                return writeText(d.name, output);
            case DVC_PNPID:
                return writeText(d.pnpId, output);
            case DVC_X:
                axis = &d.x;
                break;
            case DVC_Y:
                axis = &d.y;
                break;
            case DVC_NPRESSURE:
                axis = &d.pressure;
                break;
            default:
                return 0;
        }
        UINT size = sizeof(AXIS);
        // A simulated answer size may shorten the axis but is capped at the real size, so the copy
        // never reads past it. A size of 0 copies nothing and returns 0, which looks like a failed
        // query.
        auto fault = faultSet.axisAnswerSizes.find(index);
        if (fault != faultSet.axisAnswerSizes.end())
            size = std::min<UINT>(fault->second, sizeof(AXIS));
        if (output && size > 0)
            std::memcpy(output, axis, size);
        return size;
    }
    if (category >= WTI_DDCTXS && category < WTI_DDCTXS + deviceList.size()) {
        if (index != 0 || faultSet.noDefaultContexts)
            return 0;
        const LOGCONTEXTW c = defaultContext(category - WTI_DDCTXS);
        if (output)
            std::memcpy(output, &c, sizeof c);
        return sizeof c;
    }
    return 0;
}

HCTX ProviderCore::open(HWND window, const LOGCONTEXTW* record, BOOL enable)
{
    std::vector<Post> posts;
    std::uintptr_t id;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (faultSet.unavailable || !available || !record || !window)
            return nullptr;
        // Unknown fields are refused instead of ignored, because the caller derives its packet
        // layout from this mask.
        if (record->lcPktData & ~kSupportedFields)
            return nullptr;
        if (record->lcDevice != kAnyDevice && record->lcDevice >= deviceList.size())
            return nullptr;
        // Contexts and managers draw from the same counter, which starts at 1; id 0 stays reserved
        // for the system context and matches a null handle.
        id = nextHandle++;
        Context& c = contexts[id];
        c.window = window;
        c.record = *record;
        c.enabled = enable != 0;
        c.queueSize = kDefaultQueueSize;
        // A new context starts on top, unless another application keeps its own there.
        order.insert(faultSet.openObscured ? order.end() : order.begin(), id);
        // Has to follow the insertion into order: before it, the new id would not be in front and
        // would be reported as obscured.
        const UINT status = statusOf(id, c);
        c.record.lcStatus = status;
        posts.push_back(
            {window, c.record.lcMsgBase + (WT_CTXOPEN - WT_DEFBASE), id, static_cast<std::intptr_t>(status)});
    }
    send(posts);
    return handleOf(id);
}

BOOL ProviderCore::close(HCTX context)
{
    std::vector<Post> posts;
    {
        std::lock_guard<std::mutex> guard(mutex);
        Context* c = find(context);
        if (!c)
            return 0;
        const std::uintptr_t id = idOf(context);
        // Built before the erase, which destroys the context that c points to and takes its id out
        // of the order that the status depends on.
        posts.push_back({c->window, c->record.lcMsgBase + (WT_CTXCLOSE - WT_DEFBASE), id,
                         static_cast<std::intptr_t>(statusOf(id, *c))});
        contexts.erase(id);
        order.erase(std::remove(order.begin(), order.end(), id), order.end());
    }
    send(posts);
    return 1;
}

BOOL ProviderCore::get(HCTX context, LOGCONTEXTW* out)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    if (!c || !out)
        return 0;
    *out = c->record;
    out->lcStatus = statusOf(idOf(context), *c);
    return 1;
}

// Replaces the whole record but keeps the handle, queue size, serial counter, enabled state and
// place in the order.
BOOL ProviderCore::set(HCTX context, const LOGCONTEXTW* in)
{
    std::vector<Post> posts;
    {
        std::lock_guard<std::mutex> guard(mutex);
        Context* c = find(context);
        if (!c || !in || (in->lcPktData & ~kSupportedFields))
            return 0;
        c->record = *in;
        // Queued packets were laid out for the old record, and a reader would now parse them with
        // the new field mask. Clearing haveLast makes the next sample count as changed throughout,
        // since the last mapped position came from the old ranges.
        c->queue.clear();
        c->haveLast = false;
        posts.push_back({c->window, c->record.lcMsgBase + (WT_CTXUPDATE - WT_DEFBASE), idOf(context),
                         static_cast<std::intptr_t>(statusOf(idOf(context), *c))});
    }
    send(posts);
    return 1;
}

// Takes effect with the next sample in deliver(). The overlap order is untouched and no message is
// posted.
BOOL ProviderCore::enable(HCTX context, BOOL on)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    if (!c)
        return 0;
    c->enabled = on != 0;
    return 1;
}

BOOL ProviderCore::overlap(HCTX context, BOOL toTop)
{
    std::vector<Post> posts;
    {
        std::lock_guard<std::mutex> guard(mutex);
        Context* c = find(context);
        if (!c)
            return 0;
        // The simulated failures are counted only for calls with a valid context. With a count of
        // 2, two such calls return 0 and leave the order alone, and the third succeeds.
        if (faultSet.failingOverlaps > 0) {
            --faultSet.failingOverlaps;
            return 0;
        }
        const std::uintptr_t id = idOf(context);
        // The id is taken out first so that it appears once in the order. Going to the bottom
        // places it behind the system's entry, where deliver() no longer reaches it.
        order.erase(std::remove(order.begin(), order.end(), id), order.end());
        if (toTop)
            order.insert(order.begin(), id);
        else
            order.push_back(id);
        posts.push_back({c->window, c->record.lcMsgBase + (WT_CTXOVERLAP - WT_DEFBASE), id,
                         static_cast<std::intptr_t>(statusOf(id, *c))});
    }
    send(posts);
    return 1;
}

// Maps the sample through the context's ranges and lays out the requested fields in kFieldOrder.
// It also stores the sample as the base for the next comparison, even when *wanted comes back
// false and the caller drops the fields.
std::vector<std::uint32_t> ProviderCore::format(Context& c, const PenSample& sample, UINT serial, bool* wanted)
{
    const LOGCONTEXTW& r = c.record;
    const std::int32_t x = mapAxis(sample.x, r.lcInOrgX, r.lcInExtX, r.lcOutOrgX, r.lcOutExtX);
    const std::int32_t y = mapAxis(sample.y, r.lcInOrgY, r.lcInExtY, r.lcOutOrgY, r.lcOutExtY);
    // The serial number counts as changed every time. The test for *wanted masks it out together
    // with the time, or else each sample would make a packet even with the pen at rest.
    WTPKT changed = PK_SERIAL_NUMBER;
    if (!c.haveLast) {
        changed |= PK_TIME | PK_BUTTONS | PK_X | PK_Y | PK_NORMAL_PRESSURE | PK_CURSOR;
    } else {
        if (sample.time != c.last.time)
            changed |= PK_TIME;
        if (sample.buttons != c.last.buttons)
            changed |= PK_BUTTONS;
        // Compares mapped positions, not raw ones, so a small movement that the scaling rounds
        // away is no change.
        if (x != c.lastX)
            changed |= PK_X;
        if (y != c.lastY)
            changed |= PK_Y;
        if (sample.pressure != c.last.pressure)
            changed |= PK_NORMAL_PRESSURE;
    }
    *wanted = !c.haveLast || (changed & PK_BUTTONS) || (changed & r.lcMoveMask & ~(PK_SERIAL_NUMBER | PK_TIME));

    std::uint32_t buttons = sample.buttons;
    if (r.lcPktMode & PK_BUTTONS) {
        // Relative buttons: the lowest button that changed and whether it went down or up.
        const std::uint32_t before = c.haveLast ? c.last.buttons : 0;
        // If button 0 was held and now 0 and 2 are, the buttons go from 1 to 5, diff is 4 and n is
        // 2, so the field holds 2 in its low half and TBN_DOWN in its high half. With no change it
        // is 0.
        const std::uint32_t diff = before ^ sample.buttons;
        buttons = 0;
        for (std::uint32_t n = 0; n < 32; ++n) {
            if (diff & (1u << n)) {
                buttons = n | ((sample.buttons & (1u << n) ? TBN_DOWN : TBN_UP) << 16);
                break;
            }
        }
    }
    // Gives the difference to the previous sample for fields in relative mode, or the plain value
    // when there is no previous one. Moving from 120 to 115 gives -5, stored as its 32-bit two's
    // complement.
    auto relative = [&r](WTPKT bit, std::int64_t now, std::int64_t before, bool have) {
        return static_cast<std::uint32_t>((r.lcPktMode & bit) && have ? now - before : now);
    };
    std::vector<std::uint32_t> fields;
    for (WTPKT bit : kFieldOrder) {
        if (!(r.lcPktData & bit))
            continue;
        switch (bit) {
            case PK_STATUS:
                fields.push_back(c.overflowed ? static_cast<std::uint32_t>(TPS_QUEUE_ERR) : 0u);
                break;
            case PK_TIME:
                fields.push_back(sample.time);
                break;
            case PK_CHANGED:
                fields.push_back(changed);
                break;
            case PK_SERIAL_NUMBER:
                fields.push_back(serial);
                break;
            case PK_CURSOR:
                fields.push_back(kPenCursor);
                break;
            case PK_BUTTONS:
                fields.push_back(buttons);
                break;
            case PK_X:
                fields.push_back(relative(PK_X, x, c.lastX, c.haveLast));
                break;
            case PK_Y:
                fields.push_back(relative(PK_Y, y, c.lastY, c.haveLast));
                break;
            case PK_Z:
                fields.push_back(0);
                break;
            case PK_NORMAL_PRESSURE:
                fields.push_back(relative(PK_NORMAL_PRESSURE, sample.pressure, c.last.pressure, c.haveLast));
                break;
            default:
                break;
        }
    }
    // Comes last because the fields above are computed against the previous sample; updating
    // earlier would turn every relative value into 0.
    c.haveLast = true;
    c.last = sample;
    c.lastX = x;
    c.lastY = y;
    return fields;
}

bool ProviderCore::deliver(std::size_t device, const PenSample& sample)
{
    std::vector<Post> posts;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (device >= deviceList.size())
            return false;
        Context* target = nullptr;
        std::uintptr_t id = 0;
        // With the order A (disabled), B, system, C, the sample goes to B. If B is bound to
        // another device, the search stops at the system's entry and C is never considered.
        for (std::uintptr_t candidate : order) {
            if (candidate == kSystemContext)
                break;  // below here the system's context has the pen
            // at() relies on each id in the order, apart from the system's, having a context;
            // open(), close() and setHost() change both together.
            Context& c = contexts.at(candidate);
            if (c.enabled && (c.record.lcDevice == kAnyDevice || c.record.lcDevice == device)) {
                target = &c;
                id = candidate;
                break;
            }
        }
        if (!target)
            return false;
        bool wanted = false;
        const UINT serial = target->nextSerial;
        std::vector<std::uint32_t> fields = format(*target, sample, serial, &wanted);
        if (!wanted)
            return false;
        // The serial is used up even if the queue turns out to be full, so a lost packet shows as
        // a gap. With serials 1 to 8 filling the queue, 9 is lost; once there is room, 10 is
        // queued and its status field, if requested, carries TPS_QUEUE_ERR.
        ++target->nextSerial;
        if (static_cast<int>(target->queue.size()) >= target->queueSize) {
            target->overflowed = true;  // the packet is lost; the next one says so
            return false;
        }
        target->overflowed = false;
        target->queue.push_back({serial, std::move(fields)});
        // Contexts without CXO_MESSAGES have to poll. Here wParam is the serial and lParam the
        // handle, whereas the other context messages carry the handle in wParam.
        if (target->record.lcOptions & CXO_MESSAGES)
            posts.push_back({target->window, target->record.lcMsgBase + (WT_PACKET - WT_DEFBASE), serial,
                             static_cast<std::intptr_t>(id)});
    }
    send(posts);
    return true;
}

// Fetches one packet by serial and also discards all older ones. With 3, 4 and 5 queued, asking
// for 4 leaves only 5; an unknown serial leaves the queue alone.
BOOL ProviderCore::packet(HCTX context, UINT serial, void* out)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    if (!c)
        return 0;
    auto it = std::find_if(c->queue.begin(), c->queue.end(), [serial](const Packet& p) { return p.serial == serial; });
    if (it == c->queue.end())
        return 0;
    if (out)
        std::memcpy(out, it->fields.data(), it->fields.size() * sizeof(std::uint32_t));
    c->queue.erase(c->queue.begin(), it + 1);
    return 1;
}

// Removes packets from the front, oldest first, and writes them back to back. With a null out they
// are still removed, which flushes the queue.
int ProviderCore::packetsGet(HCTX context, int maxPackets, void* out)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    if (!c || maxPackets <= 0)
        return 0;
    const int n = std::min(maxPackets, static_cast<int>(c->queue.size()));
    auto* bytes = static_cast<unsigned char*>(out);
    for (int i = 0; i < n; ++i) {
        const Packet& p = c->queue.front();
        if (bytes) {
            std::memcpy(bytes, p.fields.data(), p.fields.size() * sizeof(std::uint32_t));
            bytes += p.fields.size() * sizeof(std::uint32_t);
        }
        c->queue.pop_front();
    }
    // The simulated surplus is added only when at least one packet was taken, so an empty queue
    // still reports 0.
    return n > 0 ? n + faultSet.extraPacketsReported : n;
}

// Copies without removing. Both serial bounds are inclusive: with 4 to 9 queued, a range of 5 to 7
// and room for 2, it copies 5 and 6 and returns 2.
int ProviderCore::dataPeek(HCTX context, UINT first, UINT last, int maxPackets, void* out, int* count)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    int n = 0;
    if (c && maxPackets > 0) {
        auto* bytes = static_cast<unsigned char*>(out);
        for (const Packet& p : c->queue) {
            if (p.serial < first || p.serial > last)
                continue;
            if (n == maxPackets)
                break;
            if (bytes) {
                std::memcpy(bytes, p.fields.data(), p.fields.size() * sizeof(std::uint32_t));
                bytes += p.fields.size() * sizeof(std::uint32_t);
            }
            ++n;
        }
    }
    if (count)
        *count = n;
    return n;
}

// Stores the record only. A context brought back by restore() therefore gets a new handle, the
// default queue size and no extension values.
BOOL ProviderCore::save(HCTX context, void* out)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    if (!c || !out)
        return 0;
    std::memcpy(out, &c->record, sizeof c->record);
    return 1;
}

BOOL ProviderCore::config(HCTX, HWND)
{
    return 0;  // there is no settings dialog
}

HCTX ProviderCore::restore(HWND window, void* saved, BOOL on)
{
    return open(window, static_cast<const LOGCONTEXTW*>(saved), on);
}

// Keeps one 32-bit value per extension number, whichever number is given. extGet() fails for a
// number until a value has been set for it.
BOOL ProviderCore::extSet(HCTX context, UINT extension, void* data)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    if (!c || !data)
        return 0;
    std::uint32_t value;
    std::memcpy(&value, data, sizeof value);
    c->extensions[extension] = value;
    return 1;
}

BOOL ProviderCore::extGet(HCTX context, UINT extension, void* data)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    if (!c || !data)
        return 0;
    auto it = c->extensions.find(extension);
    if (it == c->extensions.end())
        return 0;
    std::memcpy(data, &it->second, sizeof it->second);
    return 1;
}

// A refused size leaves the old size and the queue as they were. An accepted one empties the
// queue, so it can never hold more than a smaller new size allows.
BOOL ProviderCore::queueSizeSet(HCTX context, int size)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    if (!c || size < 1 || size > faultSet.queueLimit)
        return 0;
    c->queueSize = size;
    c->queue.clear();
    return 1;
}

int ProviderCore::queueSizeGet(HCTX context)
{
    std::lock_guard<std::mutex> guard(mutex);
    Context* c = find(context);
    return c ? c->queueSize : 0;
}

// Registers the window for the device-change messages that setDevices() posts. The second
// argument, a message base, is not used.
HMGR ProviderCore::managerOpen(HWND window, UINT)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (faultSet.unavailable || !window)
        return nullptr;
    const std::uintptr_t id = nextHandle++;
    managers[id] = window;
    return reinterpret_cast<HMGR>(id);
}

BOOL ProviderCore::managerClose(HMGR manager)
{
    std::lock_guard<std::mutex> guard(mutex);
    return managers.erase(reinterpret_cast<std::uintptr_t>(manager)) ? 1 : 0;
}

HCTX ProviderCore::managerDefaultContext(HMGR, UINT, BOOL)
{
    return nullptr;  // no context is opened on the system's behalf
}

}  // namespace Wintab
}  // namespace Platform
