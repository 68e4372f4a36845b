/*
 * Builds a signature container in a stream_store. The constructor creates each stream, fills it
 * and hands its ownership to the store, and throws when the digitizer data or the operating system
 * text cannot be used. Later calls to the setters change or add single streams in the same store.
 * Both output methods seal the store first and then encode it, so setters have to be called before
 * the output that should contain their values.
 */
#include "biometrics/fss/FSSGenerator.h"

#include <ctime>
#include <ostream>
#include <stdexcept>

#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/eseal_dsp_stream.h"
#include "biometrics/fss/hash_stream.h"
#include "biometrics/fss/ltime_stream.h"
#include "biometrics/fss/metric_stream.h"
#include "biometrics/fss/nic_stream.h"
#include "biometrics/fss/store_integrity_type.h"
#include "biometrics/fss/stroke_stream.h"
#include "biometrics/fss/system_version.h"
#include "biometrics/fss/text_builder.h"
#include "biometrics/fss/utf8_stream.h"
#include "biometrics/fss/varint.h"
#include "biometrics/fss/xy_min_max_stream.h"

using namespace florentis;
using namespace florentis::signature;

namespace {

// Stream ids of the container.
enum : std::uint32_t {
    id_strokes = 3,
    // The id of each metric stream is one below that of its samples: 5 and 6 for x, 7 and 8 for y,
    // 9 and 10 for time, 12 and 13 for pressure.
    id_x_metric = 5,
    id_x = 6,
    id_y_metric = 7,
    id_y = 8,
    id_time_metric = 9,
    id_time = 10,
    id_pressure_metric = 12,
    id_pressure = 13,
    id_software_title = 22,
    id_software_name = 23,
    id_capture_time = 24,
    id_tablet_type = 26,
    id_software = 27,
    id_os = 28,
};

// Units of the metric streams.
constexpr std::uint32_t unit_none = 0;
constexpr std::uint32_t unit_length = 2;
constexpr std::uint32_t unit_time = 4;
constexpr std::uint32_t time_resolution = 1000;

// Stream 27 holds this number followed by the generator's name.
constexpr std::uint32_t software_number = 64;
constexpr char16_t software_suffix[] = u";FSSGenerator;";

// Local to this source file, so callers can catch it only as std::exception, whereas the digitizer
// check throws a std::runtime_error.
class InvalidOsInfoProvider : public std::exception {
public:
    const char* what() const noexcept override { return "Invalid OSInfo Provider"; }
};

// Moves the stream into the store. The raw pointer is taken before the move, because the
// unique_ptr is empty afterwards; it is returned only when add_stream answers 0.
template <typename T>
T* add(stream_store& store, std::unique_ptr<T> s)
{
    T* raw = s.get();
    std::unique_ptr<stream> owned = std::move(s);
    return store.add_stream(owned) == 0 ? raw : nullptr;
}

// The stream of an id as type T for changing it, or a new one added to the store; null
// when the id holds something else.
template <typename T, typename Make>
T* writable(stream_store& store, std::uint32_t id, Make make)
{
    // The cast gives null both for an absent stream and for one of another type; the has_stream
    // test below tells the two apart, so a stream of another type is not replaced.
    if (auto* existing = dynamic_cast<T*>(store.stream_for_write(id)))
        return existing;
    if (store.has_stream(id))
        return nullptr;
    return add(store, make());
}

void set_metric(metric_stream& m, std::uint32_t max, std::uint32_t res, std::uint32_t unit, std::uint32_t origin)
{
    // Raw values: the stream's own setters would force min and origin to 0.
    m.set_value(metric_stream::min_slot, 0);
    m.set_value(metric_stream::max_slot, max);
    m.set_value(metric_stream::res_slot, res);
    m.set_value(metric_stream::unit_slot, unit);
    m.set_value(metric_stream::origin_slot, origin);
}

}  // namespace

// The strokes and digitizer pointers are read only during construction. When both the digitizer
// and the provider are unusable, the digitizer error is the one thrown, since it is checked first.
// An exception leaves no generator behind, and m_store is destroyed with the streams added so far.
FSSGenerator::FSSGenerator(FssSignatureInput input) : m_os_info(input.os_info)
{
    // The addresses are never null, so an empty name or title still sets a stream instead of
    // removing one.
    set_text_stream(id_software_name, &input.software_name);
    set_text_stream(id_software_title, &input.software_title);

    static const FssStrokes no_strokes;
    // A null pointer counts as a signature without strokes. Both operands are const lvalues, so
    // the reference binds without copying the strokes.
    const FssStrokes& strokes = input.strokes ? *input.strokes : no_strokes;
    auto track = std::make_unique<stroke_stream>();
    auto xs = std::make_unique<u32_arr_stream>(id_x, u32_arr_stream::bit_packed);
    auto ys = std::make_unique<u32_arr_stream>(id_y, u32_arr_stream::bit_packed);
    auto pressures = std::make_unique<u32_arr_stream>(id_pressure, u32_arr_stream::bit_packed);
    auto times = std::make_unique<u32_arr_stream>(id_time, u32_arr_stream::bit_packed);
    // Has to run before the moves below, which leave these unique_ptrs null.
    track->fill_from_points(strokes, *xs, *ys, *pressures, *times);
    add(m_store, std::move(track));
    add(m_store, std::move(xs));
    add(m_store, std::move(ys));
    add(m_store, std::move(pressures));
    add(m_store, std::move(times));
    auto time_metric = std::make_unique<metric_stream>(id_time_metric);
    set_metric(*time_metric, 0, time_resolution, unit_time, 0);
    add(m_store, std::move(time_metric));

    auto software = std::make_unique<utf8_stream>(id_software);
    software->set_value(uint_to_wide(software_number) + software_suffix);
    add(m_store, std::move(software));

    const DigitizerCharacteristics* d = input.digitizer;
    // The null test must stay first, as the other tests dereference d.
    if (!d || d->pressure_max == 0 || d->x_max == 0 || d->y_max == 0 || d->resolution == 0)
        throw std::runtime_error("DigitizerCharacteristics Invalid");
    // Keeps the bits of a negative value: an x_min of -1 is stored as 4294967295.
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    auto x_metric = std::make_unique<metric_stream>(id_x_metric);
    set_metric(*x_metric, u(d->x_max), u(d->resolution), unit_length, u(d->x_min));
    add(m_store, std::move(x_metric));
    auto y_metric = std::make_unique<metric_stream>(id_y_metric);
    set_metric(*y_metric, u(d->y_max), u(d->resolution), unit_length, u(d->y_min));
    add(m_store, std::move(y_metric));
    auto pressure_metric = std::make_unique<metric_stream>(id_pressure_metric);
    set_metric(*pressure_metric, u(d->pressure_max), 0, unit_none, 0);
    add(m_store, std::move(pressure_metric));
    // The drawing area carries x and y crossed, unlike the axis metrics.
    auto area = std::make_unique<xy_min_max_stream>();
    area->set_value(xy_min_max_stream::xmin_slot, 0);
    // With x_max 200 and y_max 100, xmax_slot gets 100 and ymax_slot 200. The minima are 0 here;
    // x_min and y_min go only into the axis metrics.
    area->set_value(xy_min_max_stream::xmax_slot, u(d->y_max));
    area->set_value(xy_min_max_stream::ymin_slot, 0);
    area->set_value(xy_min_max_stream::ymax_slot, u(d->x_max));
    add(m_store, std::move(area));

    auto tablet = std::make_unique<utf8_stream>(id_tablet_type);
    tablet->set_value(input.tablet_type);
    add(m_store, std::move(tablet));

    byte_queue record;
    // The record is the address length followed by the bytes, so a six-byte address is preceded by
    // 6 and an empty one gives a length of 0 alone.
    write_varint(record, input.nic_address.size());
    record.put(input.nic_address);
    auto nic = std::make_unique<nic_stream>();
    nic->set_from_queue(record);
    add(m_store, std::move(nic));

    if (!m_os_info)
        throw InvalidOsInfoProvider();
    // The text is checked before the stream is created, so the provider's error answer never ends
    // up in stream 28 as a system name.
    const std::u16string os = m_os_info->describe();
    if (is_invalid_provider_text(os))
        throw InvalidOsInfoProvider();
    auto os_stream = std::make_unique<utf8_stream>(id_os);
    os_stream->set_value(os);
    add(m_store, std::move(os_stream));

    auto captured = std::make_unique<ltime_stream>(id_capture_time);
    std::uint64_t when = input.capture_time;
    std::int16_t offset = input.time_offset;
    // A capture time of 0 takes the current time and also replaces the caller's time_offset.
    if (when == 0) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // localtime_r is not required to set the global timezone, which is read below, so tzset
        // has to come first.
        tzset();
        localtime_r(&now, &local);
        // timezone counts seconds west of UTC without daylight saving, so the summer hour goes
        // into the time instead. In central Europe in summer this gives now + 3600 with offset
        // -3600.
        when = static_cast<std::uint64_t>(now) + (local.tm_isdst > 0 ? 3600 : 0);
        offset = static_cast<std::int16_t>(timezone);
    }
    // The 64-bit time is passed as low and high halves: 0x100000005 becomes 5 and 1.
    captured->set(static_cast<std::uint32_t>(when), static_cast<std::uint32_t>(when >> 32), offset);
    add(m_store, std::move(captured));
}

int FSSGenerator::set_text_stream(std::uint32_t id, const std::u16string* text)
{
    if (!text)
        return m_store.remove_stream(id);
    // If the id holds a stream of another type, the cast gives null and the result of add_stream
    // below is what the caller gets.
    if (auto* existing = dynamic_cast<utf8_stream*>(m_store.stream_for_write(id))) {
        existing->set_value(*text);
        return 0;
    }
    // add_stream takes a reference to a unique_ptr of the base type, so the new object is held
    // that way from the start and cast back to set its text.
    std::unique_ptr<stream> created = std::make_unique<utf8_stream>(id);
    static_cast<utf8_stream*>(created.get())->set_value(*text);
    return m_store.add_stream(created);
}

int FSSGenerator::set_hash_stream(std::uint32_t type, const std::vector<std::uint8_t>& bytes)
{
    if (type == 0 || bytes.empty())
        return m_store.remove_stream(hash_stream::stream_id);
    // Type and bytes are replaced together, so a new digest is not left with the old type.
    if (auto* existing = dynamic_cast<hash_stream*>(m_store.stream_for_write(hash_stream::stream_id))) {
        existing->set_type(type);
        existing->set_bytes(bytes);
        return 0;
    }
    auto created = std::make_unique<hash_stream>();
    created->set_type(type);
    created->set_bytes(bytes);
    std::unique_ptr<stream> owned = std::move(created);
    return m_store.add_stream(owned);
}

bool FSSGenerator::set_blob_61(const std::uint8_t* bytes, std::size_t length)
{
    auto* blob = writable<blob_stream>(m_store, blob_stream::factory_id,
                                       [] { return std::make_unique<blob_stream>(blob_stream::factory_id); });
    // Null means that the id holds a stream of another type or that add_stream refused the new
    // one; nothing is written then and the caller gets false.
    if (blob)
        blob->set_bytes(bytes, length);
    return blob != nullptr;
}

bool FSSGenerator::set_text_62(const std::u16string& text)
{
    constexpr std::uint32_t id = 62;
    auto* s = writable<utf8_stream>(m_store, id, [=] { return std::make_unique<utf8_stream>(id); });
    if (s)
        s->set_value(text);
    return s != nullptr;
}

bool FSSGenerator::set_eseal_display(std::uint16_t hScale, std::uint16_t vScale, std::uint32_t hAlign,
                                     std::uint32_t vAlign, std::uint16_t transparency)
{
    auto* s = writable<eseal_dsp_stream>(m_store, eseal_dsp_stream::stream_id,
                                         [] { return std::make_unique<eseal_dsp_stream>(); });
    if (s) {
        s->set_hScale(hScale);
        s->set_vScale(vScale);
        s->set_hAlign(hAlign);
        s->set_vAlign(vAlign);
        s->set_transparency(transparency);
    }
    return s != nullptr;
}

bool FSSGenerator::set_local_time(std::uint64_t time, std::int16_t offset)
{
    // Separate from the capture time in stream 24, which this call leaves alone.
    constexpr std::uint32_t id = 64;
    auto* s = writable<ltime_stream>(m_store, id, [=] { return std::make_unique<ltime_stream>(id); });
    if (s)
        s->set(static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(time >> 32), offset);
    return s != nullptr;
}

// Runs before each output, even if the store was sealed before, because a setter may have changed
// a stream since then.
void FSSGenerator::seal()
{
    store_integrity_type integrity(m_store);
    integrity.create();
}

bool FSSGenerator::to_text(std::string& text)
{
    seal();
    m_store.to_base64(text);
    return true;
}

// The result does not reflect the state of out; a caller who needs to know whether the bytes were
// written has to test the stream itself.
bool FSSGenerator::write(std::ostream& out)
{
    seal();
    byte_queue bytes;
    m_store.serialize(bytes);
    const auto data = bytes.copy();
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return true;
}
