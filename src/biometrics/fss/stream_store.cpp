/*
 * Keeps each stream as cached payload bytes, a typed object or both, and converts between them on
 * demand. parse fills the bytes, get_stream decodes them into an object, and serialize and
 * encoded_bytes encode an object whose cache is empty. A filled cache wins over the object, so
 * changes must go through a pointer from stream_for_write, fetched again after anything that
 * encodes, such as serialize or a copy. Copying and the text forms run through serialize and
 * parse. Typed streams are told which store owns them, so moves have to renew that.
 */
#include "biometrics/fss/stream_store.h"

#include <iomanip>
#include <ostream>

#include "biometrics/fss/MD5.h"
#include "biometrics/fss/assert_handler.h"
#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/dependency_stream.h"
#include "biometrics/fss/hex_dump.h"
#include "biometrics/fss/stream_enumerator.h"
#include "biometrics/fss/stream_registry.h"
#include "biometrics/fss/text_codecs.h"
#include "biometrics/fss/text_utils.h"
#include "biometrics/fss/varint.h"

namespace florentis {

namespace {

// Where the copy operations report a failed round trip to the assertion handler.
constexpr const char* k_source_name = "ut\\src\\ut_store";
constexpr int k_line_copy_serialize = 324;
constexpr int k_line_copy_parse = 325;
constexpr int k_line_assign_serialize = 343;
constexpr int k_line_assign_parse = 344;

constexpr std::uint8_t k_magic[2] = {0x46, 0x53};  // "FS"

std::uintptr_t address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

}  // namespace

stream_store::stream_store()
{
    stream_registry::register_defaults();
}

stream_store::stream_store(const stream_store& other) : stream_store()
{
    // Serializing fills empty caches in the source, although it is const. If it fails, copy stays
    // empty and parse returns 1, so both failures are reported when the handler returns.
    byte_queue copy;
    if (other.serialize(copy) != 0)
        report_assertion(k_source_name, k_line_copy_serialize);
    if (parse(copy) != 0)
        report_assertion(k_source_name, k_line_copy_parse);
}

stream_store& stream_store::operator=(const stream_store& other)
{
    if (&other == this)
        return *this;
    // parse clears this store first, so after a failed serialize the target ends up empty, not
    // unchanged.
    byte_queue copy;
    if (other.serialize(copy) != 0)
        report_assertion(k_source_name, k_line_assign_serialize);
    if (parse(copy) != 0)
        report_assertion(k_source_name, k_line_assign_parse);
    return *this;
}

stream_store::stream_store(stream_store&& other) noexcept : m_entries(std::move(other.m_entries))
{
    // A moved-from list is only guaranteed to be valid, so it is emptied explicitly. The stream
    // objects keep their addresses and just get a new owner.
    other.m_entries.clear();
    for (entry& e : m_entries)
        if (e.m_stream)
            e.m_stream->set_owner(this);
}

stream_store& stream_store::operator=(stream_store&& other) noexcept
{
    if (&other == this)
        return *this;
    clear();
    m_entries.swap(other.m_entries);
    for (entry& e : m_entries)
        if (e.m_stream)
            e.m_stream->set_owner(this);
    return *this;
}

stream_store::~stream_store()
{
    clear();
}

void stream_store::clear()
{
    m_entries.clear();
}

stream_store::entry* stream_store::find(std::uint32_t id)
{
    for (entry& e : m_entries)
        if (e.m_id == id)
            return &e;
    return nullptr;
}

const stream_store::entry* stream_store::find(std::uint32_t id) const
{
    for (const entry& e : m_entries)
        if (e.m_id == id)
            return &e;
    return nullptr;
}

int stream_store::add_stream(std::unique_ptr<stream>& s)
{
    if (!s || find(s->id()))
        return 1;
    s->set_owner(this);
    // The braces evaluate left to right, so the id is read before s gives up the stream. The empty
    // cache makes the next serialize encode it.
    m_entries.push_front(entry{s->id(), {}, std::move(s)});
    return 0;
}

int stream_store::remove_stream(std::uint32_t id)
{
    bool removed = false;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->m_id == id) {
            m_entries.erase(it);
            removed = true;
            break;
        }
    }
    if (!removed)
        return 1;
    // Fetching for write drops the cached payload of stream 1, so the next serialize encodes it
    // without the removed id. If stream 1 cannot be decoded, the cast yields null and its bytes
    // stay as they are.
    if (has_stream(dependency_stream::stream_id))
        if (auto* deps = dynamic_cast<dependency_stream*>(stream_for_write(dependency_stream::stream_id)))
            deps->remove_entry(id);
    return 0;
}

bool stream_store::has_stream(std::uint32_t id) const
{
    return find(id) != nullptr;
}

stream* stream_store::get_stream(std::uint32_t id, bool keep_cache)
{
    entry* e = find(id);
    if (!e)
        return nullptr;
    // Each failure returns before the object is stored and before the cache is dropped, so an
    // unregistered or undecodable payload survives even a fetch for write and is written back
    // unchanged.
    if (!e->m_stream) {
        const stream_registry::entry* type = stream_registry::instance().find(id);
        if (!type)
            return nullptr;
        std::unique_ptr<stream> typed = type->factory(id);
        typed->set_owner(this);
        byte_queue payload;
        payload.put(e->m_data);
        if (typed->decode(payload) != 0)
            return nullptr;
        e->m_stream = std::move(typed);
    }
    // Swapping with a temporary frees the memory as well as emptying the vector. Until the next
    // encode the object alone holds the payload.
    if (!keep_cache)
        std::vector<std::uint8_t>().swap(e->m_data);
    return e->m_stream.get();
}

// The vector belongs to the entry: the returned pointer ends with the entry, and a later fetch for
// write empties what it points to. An empty result can mean an empty payload or a failed encode.
const std::vector<std::uint8_t>* stream_store::encoded_bytes(std::uint32_t id)
{
    entry* e = find(id);
    if (!e)
        return nullptr;
    if (e->m_data.empty() && e->m_stream) {
        byte_queue payload;
        if (e->m_stream->encode(payload) == 0)
            e->m_data = payload.copy();
    }
    return &e->m_data;
}

int stream_store::set_dependencies(std::uint32_t id, const std::uint32_t* ids, std::uint32_t n)
{
    auto* deps = has_stream(dependency_stream::stream_id)
                     ? dynamic_cast<dependency_stream*>(stream_for_write(dependency_stream::stream_id))
                     : nullptr;
    if (!ids)
        return deps ? deps->remove_entry(id) : 0;
    // deps is also null when stream 1 is present but cannot be decoded. add_stream then returns 1
    // and the stored bytes stay untouched.
    if (!deps) {
        std::unique_ptr<stream> created = dependency_stream::create(dependency_stream::stream_id);
        deps = static_cast<dependency_stream*>(created.get());
        // Ownership moves into the store but the object does not, so deps remains valid below.
        if (const int result = add_stream(created))
            return result;
    }
    if (n == 0)
        return deps->remove_entry(id);
    return deps->set_entry(id, ids, n);
}

bool stream_store::get_dependencies(std::uint32_t id, std::vector<std::uint32_t>& ids)
{
    if (!has_stream(dependency_stream::stream_id))
        return false;
    const auto* deps = dynamic_cast<const dependency_stream*>(stream_for_read(dependency_stream::stream_id));
    return deps && deps->get_entry(id, ids);
}

std::vector<std::uint32_t> stream_store::collect_ids(std::uint32_t except) const
{
    std::vector<std::uint32_t> ids;
    ids.reserve(m_entries.size());
    for (const entry& e : m_entries)
        if (e.m_id != except && e.m_id != dependency_stream::stream_id)
            ids.push_back(e.m_id);
    return ids;
}

void stream_store::enumerate(stream_enumerator& visitor) const
{
    for (const entry& e : m_entries)
        visitor.visit(e.m_id);
}

// Builds the whole body first, because the check bytes derived from it precede it in the output
// and an encoding error must leave out alone. Caches filled here stay, so the next call can reuse
// them.
int stream_store::serialize(byte_queue& out) const
{
    byte_queue body;
    write_varint32(body, count());
    for (const entry& e : m_entries) {
        if (e.m_data.empty() && e.m_stream) {
            byte_queue payload;
            if (const int result = e.m_stream->encode(payload))
                return result;
            e.m_data = payload.copy();
        }
        write_varint32(body, e.m_id);
        write_varint(body, e.m_data.size());
        body.put(e.m_data);
    }
    MD5 md5;
    body.hash_into(md5);
    std::vector<std::uint8_t> digest;
    md5.final(digest);
    out.put(k_magic, 2);
    out.put(digest[6]);
    out.put(digest[7]);
    out.put(body);
    return 0;
}

int stream_store::parse(byte_queue& in)
{
    // The old content goes before any check, so even short input empties the store.
    clear();
    if (in.count() < 4)
        return 1;
    std::uint8_t header[4];
    in.get(header[0]);
    if (header[0] != k_magic[0])
        return 1;
    in.get(header[1]);
    if (header[1] != k_magic[1])
        return 1;
    in.get(header[2]);
    in.get(header[3]);
    MD5 md5;
    // The digest covers everything left in the queue, so extra bytes after the container normally
    // lead to result 2. hash_into has to leave the bytes in place, as the records are read next.
    in.hash_into(md5);
    std::vector<std::uint8_t> digest;
    md5.final(digest);
    if (digest[6] != header[2] || digest[7] != header[3])
        return 2;
    std::uint32_t records = 0;
    if (!read_varint32(in, records))
        return 3;
    for (std::uint32_t k = 0; k < records; ++k) {
        std::uint32_t id = 0;
        std::uint32_t length = 0;
        if (!read_varint32(in, id) || !read_varint32(in, length))
            return 4;
        // Tested before the vector is allocated, so a length of 4000000000 with 10 bytes left
        // returns 5 without claiming that memory.
        if (length > in.count())
            return 5;
        entry e{id, std::vector<std::uint8_t>(length), nullptr};
        in.get(e.m_data.data(), length);
        // Records are written front to back but each goes in at the front, so 7, 5, 3 comes back
        // as 3, 5, 7, and a second round trip restores the order. A repeated id is not refused;
        // find then returns the record read last.
        m_entries.push_front(std::move(e));
    }
    return 0;
}

std::vector<std::uint8_t> stream_store::serialized_bytes() const
{
    byte_queue out;
    if (serialize(out) != 0)
        return {};
    return out.copy();
}

int stream_store::to_base64(std::string& text) const
{
    const auto bytes = serialized_bytes();
    text_builder builder(base64_text_length(bytes.size()));
    base64_to_text(bytes.data(), bytes.size(), builder);
    text = builder.take();
    return 0;
}

int stream_store::to_base64(std::u16string& text) const
{
    const auto bytes = serialized_bytes();
    wide_text_builder builder(base64_text_length(bytes.size()));
    base64_to_text(bytes.data(), bytes.size(), builder);
    text = builder.take();
    return 0;
}

int stream_store::to_hex(std::string& text) const
{
    const auto bytes = serialized_bytes();
    text = hex_to_text<char>(bytes.data(), bytes.size());
    return 0;
}

int stream_store::to_hex(std::u16string& text) const
{
    const auto bytes = serialized_bytes();
    text = hex_to_text<char16_t>(bytes.data(), bytes.size());
    return 0;
}

int stream_store::parse_bytes(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return 1;
    byte_queue in;
    in.put(bytes);
    return parse(in) == 0 ? 0 : 1;
}

namespace {

template <typename CharT>
bool decode_text(std::basic_string_view<CharT> view, std::vector<std::uint8_t>& bytes)
{
    // Both prefixes are the magic bytes 0x46 0x53 as text. In Base64 their bits begin 010001
    // 100101, which is 17 and 37, or R and l; the third character also takes bits from the first
    // check byte, so it cannot be part of the prefix.
    static constexpr CharT hex_prefix[] = {'4', '6', '5', '3', 0};
    static constexpr CharT base64_prefix[] = {'R', 'l', 0};
    const std::basic_string<CharT> text(view);  // NUL-terminated for the readers
    if (starts_with(text.c_str(), hex_prefix)) {
        std::size_t count = text.size() / 2;
        bytes.resize(count);
        hex_from_text(text.c_str(), bytes.data(), count);
        // count now holds the pairs really converted, fewer if a character that is no hex digit
        // ended the run.
        bytes.resize(count);
        return true;
    }
    if (starts_with(text.c_str(), base64_prefix)) {
        base64_from_text(text.c_str(), text.size(), bytes);
        return true;
    }
    return false;
}

}  // namespace

int stream_store::from_text(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    if (text.empty() || !decode_text(text, bytes))
        return 1;
    return parse_bytes(bytes);
}

int stream_store::from_text(std::u16string_view text)
{
    std::vector<std::uint8_t> bytes;
    if (text.empty() || !decode_text(text, bytes))
        return 1;
    return parse_bytes(bytes);
}

// Entry lines show the cache as it is. decode turns bytes into objects but not the reverse, so a
// stream added and not yet encoded has l=0.
void stream_store::dump(std::ostream& out, bool decode, bool addresses)
{
    const auto flags = out.flags();
    // Fill and number base persist on an output stream, so both are saved and put back at the end
    // for the caller; setw lasts for one item.
    const auto fill = out.fill('0');
    const stream_registry& registry = stream_registry::instance();
    out << std::dec << "stream_store:- (num=" << count() << ")\n";
    for (entry& e : m_entries) {
        if (!e.m_stream && decode)
            stream_for_read(e.m_id);
        out << std::dec << "id=" << e.m_id;
        if (addresses) {
            out << " stream=0x" << std::hex << std::setw(8) << address(e.m_stream.get()) << " data=0x" << std::setw(8)
                << (e.m_data.empty() ? 0 : address(e.m_data.data())) << std::dec;
        }
        out << " l=" << e.m_data.size() << " [" << registry.name_of(e.m_id) << "]\n";
        hex_dump(out, e.m_data.data(), e.m_data.size());
        if (e.m_stream) {
            out << "stream::dump():-\n";
            e.m_stream->dump(out);
        }
        out << '\n';
    }
    out << "stream_store complete\n";
    out.fill(fill);
    out.flags(flags);
}

void stream_store::dump_summary(std::ostream& out, bool decode)
{
    const auto flags = out.flags();
    const auto fill = out.fill('0');
    const stream_registry& registry = stream_registry::instance();
    out << std::dec << "stream_store:- (num=" << count() << ")\n";
    for (entry& e : m_entries) {
        out << std::dec << "id=" << e.m_id << " length=" << e.m_data.size() << " [" << registry.name_of(e.m_id)
            << "]\n";
        if (decode) {
            if (!e.m_stream)
                stream_for_read(e.m_id);
            if (e.m_stream) {
                e.m_stream->dump(out);
                out << '\n';
            }
        }
    }
    out << "stream_store complete\n";
    out.fill(fill);
    out.flags(flags);
}

// With '0' as fill, an id of 3 prints as 0003 and a length of 12 as 00012. Nothing is decoded or
// encoded for the listing.
void stream_store::dump_entries(std::ostream& out) const
{
    const auto flags = out.flags();
    const auto fill = out.fill('0');
    out << std::dec << "stream_store:- (num=" << count() << ")\n";
    for (const entry& e : m_entries) {
        out << std::dec << "m_id=" << std::setw(4) << e.m_id << " m_data={p=" << std::hex << std::setw(8)
            << (e.m_data.empty() ? 0 : address(e.m_data.data())) << std::dec << " l=" << std::setw(5) << e.m_data.size()
            << "} m_stream=" << std::hex << std::setw(8) << address(e.m_stream.get()) << '\n';
    }
    out.fill(fill);
    out.flags(flags);
}

}  // namespace florentis
