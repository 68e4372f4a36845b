#include "signing/pdf/InflationBound.h"

#include <podofo/podofo.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "signing/pdf/PairSearch.h"

using namespace PoDoFo;

namespace PDF {

namespace {

// Bytes fed to a filter at a time, and the longest dictionary text read before a stream.
constexpr std::size_t feedBlock = std::size_t(1) << 20;
constexpr std::size_t longestDictionary = std::size_t(1) << 16;
// Largest field of a cross-reference stream entry, in bytes.
constexpr std::int64_t widestField = 8;

const char streamKeyword[] = "stream";
const char endstreamKeyword[] = "endstream";
const char objKeyword[] = "obj";

bool isWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDelimiter(char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Where `word` occurs in [from, to) as a keyword (no regular character on either side).
std::size_t findKeyword(const char* data, std::size_t from, std::size_t to, const char* word)
{
    const std::size_t length = std::strlen(word);
    while (from + length <= to) {
        const std::size_t at = findPair(data, from, to - length + 2, word[0], word[1]);
        if (at == std::string::npos)
            return std::string::npos;
        const bool bounded = (at == 0 || isWhite(data[at - 1]) || isDelimiter(data[at - 1])) &&
                             (at + length == to || isWhite(data[at + length]) || isDelimiter(data[at + length]));
        if (std::memcmp(data + at, word, length) == 0 && bounded)
            return at;
        from = at + 1;
    }
    return std::string::npos;
}

// The "N G" before the keyword "obj" at obj (not before floor); false when there is none.
bool headerBefore(const char* data, std::size_t floor, std::size_t obj, std::int64_t& number, std::int64_t& generation)
{
    constexpr std::size_t longestNumber = 18;
    std::size_t p = obj;
    while (p > floor && isWhite(data[p - 1]))
        --p;
    const std::size_t generationEnd = p;
    while (p > floor && isDigit(data[p - 1]))
        --p;
    const std::size_t generationStart = p;
    while (p > floor && isWhite(data[p - 1]))
        --p;
    const std::size_t numberEnd = p;
    while (p > floor && isDigit(data[p - 1]))
        --p;
    if (generationStart == generationEnd || numberEnd == generationStart || p == numberEnd ||
        numberEnd - p > longestNumber || generationEnd - generationStart > longestNumber)
        return false;
    number = std::stoll(std::string(data + p, numberEnd - p));
    generation = std::stoll(std::string(data + generationStart, generationEnd - generationStart));
    return true;
}

// The decoded bytes, counted and dropped (or kept, up to the limit, for a cross-reference
// stream); past the limit the decoding is stopped by an error.
class CountingOutput : public PdfOutputStream {
public:
    CountingOutput(std::int64_t limit, bool keep) : limit(limit), keep(keep) {}

    pdf_long Write(const char* buffer, pdf_long length) override
    {
        count += length;
        if (count > limit) {
            over = true;
            PODOFO_RAISE_ERROR_INFO(ePdfError_ValueOutOfRange, "inflation bound reached");
        }
        if (keep)
            kept.append(buffer, std::size_t(length));
        return length;
    }
    void Close() override {}

    std::int64_t count = 0;
    bool over = false;
    std::string kept;

private:
    std::int64_t limit;
    bool keep;
};

// One stream of the document as its bytes show it.
struct Stream {
    std::set<std::int64_t> numbers;  // of the objects whose headers precede it
    bool numbered = false;
    PdfDictionary dictionary;
    bool readable = false;  // the dictionary parsed
    std::size_t dataStart = 0;
    std::size_t dataEnd = 0;  // where "endstream" follows, or the end of the document
};

// Where each object's last header "N G obj" stands, built on first use: for dictionary entries
// given by reference. An object's text is read up to the next header at most, and each object
// once: however many streams name the same object, and however many headers a document holds,
// the text read stays within the document's size.
class ObjectIndex {
public:
    ObjectIndex(const char* data, std::size_t size) : data(data), size(size) {}

    // The value of the last definition of reference; false when it does not read.
    bool resolve(const PdfReference& reference, PdfVariant& value)
    {
        if (!built)
            build();
        const std::pair<std::int64_t, std::int64_t> key{reference.ObjectNumber(), reference.GenerationNumber()};
        const auto known = values.find(key);
        if (known != values.end()) {
            value = known->second.value;
            return known->second.read;
        }
        Resolved& resolved = values[key];
        const auto found = headers.find(key);
        if (found != headers.end()) {
            const std::size_t at = found->second;
            const auto next = std::upper_bound(starts.begin(), starts.end(), at);
            const std::size_t end = std::min(next == starts.end() ? size : *next, at + longestDictionary);
            try {
                PdfTokenizer tokenizer(data + at, pdf_long(std::min(end, size) - at));
                tokenizer.GetNextVariant(resolved.value, nullptr);
                resolved.read = true;
            } catch (const PdfError&) {
            }
        }
        value = resolved.value;
        return resolved.read;
    }

private:
    struct Resolved {
        PdfVariant value;
        bool read = false;
    };

    void build()
    {
        built = true;
        for (std::size_t from = 0;;) {
            const std::size_t obj = findKeyword(data, from, size, objKeyword);
            if (obj == std::string::npos)
                break;
            from = obj + 1;
            std::int64_t number = 0;
            std::int64_t generation = 0;
            if (headerBefore(data, 0, obj, number, generation)) {
                headers[{number, generation}] = obj + std::strlen(objKeyword);
                starts.push_back(obj);
            }
        }
    }

    const char* data;
    std::size_t size;
    bool built = false;
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> headers;  // the last one of each object
    std::vector<std::size_t> starts;                                       // every header's "obj", in order
    std::map<std::pair<std::int64_t, std::int64_t>, Resolved> values;
};

// Decodes data through filters into out; a filter error ends the decoding quietly.
void decode(const char* data, std::size_t size, const TVecFilters& filters, const PdfDictionary* parameters,
            CountingOutput& out)
{
    try {
        std::unique_ptr<PdfOutputStream> stream(PdfFilterFactory::CreateDecodeStream(filters, &out, parameters));
        for (std::size_t done = 0; done < size;) {
            const std::size_t block = std::min(feedBlock, size - done);
            stream->Write(data + done, pdf_long(block));
            done += block;
        }
        stream->Close();
    } catch (const PdfError&) {
        // Over the bound (out.over tells) or data the filter refuses: the parser would stop there too.
    }
}

// The filters of a stream's dictionary (a name or an array of names, directly or by
// reference); false when one is not a name.
bool filtersOf(ObjectIndex& index, const PdfDictionary& dictionary, TVecFilters& filters)
{
    const PdfObject* entry = dictionary.GetKey(PdfName::KeyFilter);
    if (entry == nullptr)
        return true;
    PdfVariant value = *entry;
    if (value.IsReference()) {
        const PdfReference reference = value.GetReference();
        if (!index.resolve(reference, value))
            return false;
    }
    std::vector<PdfName> names;
    if (value.IsName()) {
        names.push_back(value.GetName());
    } else if (value.IsArray()) {
        for (const PdfObject& item : value.GetArray()) {
            if (!item.IsName())
                return false;
            names.push_back(item.GetName());
        }
    } else {
        return false;
    }
    for (const PdfName& name : names)
        filters.push_back(PdfFilterFactory::FilterNameToType(name));
    return true;
}

// Every stream keyword of the document with what precedes it. The document is read once: the
// search for each stream's "endstream" goes on from where the last one found it (or found none),
// so that many "stream" keywords without an end do not each search to the end of the document.
std::vector<Stream> findStreams(const char* data, std::size_t size)
{
    std::vector<Stream> streams;
    std::size_t regionStart = 0;
    // The first "endstream" at or after endSearchedFrom (npos: none there).
    std::size_t endSearchedFrom = std::string::npos;
    std::size_t endFound = std::string::npos;
    const auto endstreamAfter = [&](std::size_t from) {
        const bool known = endSearchedFrom != std::string::npos && endSearchedFrom <= from &&
                           (endFound == std::string::npos || endFound >= from);
        if (!known) {
            endSearchedFrom = from;
            endFound = findKeyword(data, from, size, endstreamKeyword);
        }
        return endFound;
    };
    for (std::size_t from = 0;;) {
        const std::size_t at = findKeyword(data, from, size, streamKeyword);
        if (at == std::string::npos)
            break;
        Stream stream;
        // The object headers between the previous stream and this one: the stream is one of
        // theirs.
        std::size_t lastObj = std::string::npos;
        for (std::size_t h = regionStart;;) {
            const std::size_t obj = findKeyword(data, h, at, objKeyword);
            if (obj == std::string::npos)
                break;
            h = obj + 1;
            std::int64_t number = 0;
            std::int64_t generation = 0;
            if (headerBefore(data, regionStart, obj, number, generation)) {
                stream.numbers.insert(number);
                lastObj = obj + std::strlen(objKeyword);
            }
        }
        stream.numbered = lastObj != std::string::npos;
        if (stream.numbered && at - lastObj <= longestDictionary) {
            try {
                PdfTokenizer tokenizer(data + lastObj, at - lastObj);
                PdfVariant value;
                tokenizer.GetNextVariant(value, nullptr);
                if (value.IsDictionary()) {
                    stream.dictionary = value.GetDictionary();
                    stream.readable = true;
                }
            } catch (const PdfError&) {
            }
        }
        std::size_t start = at + std::strlen(streamKeyword);
        if (start < size && data[start] == '\r')
            ++start;
        if (start < size && data[start] == '\n')
            ++start;
        stream.dataStart = start;
        const std::size_t end = endstreamAfter(start);
        stream.dataEnd = end == std::string::npos ? size : end;
        streams.push_back(std::move(stream));
        regionStart = std::min(size, std::max(end == std::string::npos ? size : end, at + 1));
        from = at + 1;
    }
    return streams;
}

bool isXrefStream(const Stream& stream)
{
    const PdfObject* type = stream.readable ? stream.dictionary.GetKey(PdfName::KeyType) : nullptr;
    return type != nullptr && type->IsName() && type->GetName() == PdfName("XRef");
}

// The containers that the entries of a decoded cross-reference stream name (type 2 entries).
void addContainers(const Stream& stream, const std::string& entries, std::set<std::int64_t>& containers)
{
    const PdfObject* widths = stream.dictionary.GetKey(PdfName("W"));
    if (widths == nullptr || !widths->IsArray() || widths->GetArray().size() < 3)
        return;
    std::int64_t w[3];
    for (int i = 0; i < 3; ++i) {
        const PdfObject& item = widths->GetArray()[std::size_t(i)];
        w[i] = item.IsNumber() ? item.GetNumber() : -1;
        if (w[i] < 0 || w[i] > widestField)
            return;
    }
    const std::size_t entry = std::size_t(w[0] + w[1] + w[2]);
    if (entry == 0)
        return;
    for (std::size_t at = 0; at + entry <= entries.size(); at += entry) {
        const auto field = [&](std::size_t offset, std::int64_t width) {
            std::uint64_t value = 0;
            for (std::int64_t i = 0; i < width; ++i)
                value = value << 8 | static_cast<unsigned char>(entries[at + offset + std::size_t(i)]);
            return value;
        };
        // A missing type field means type 1.
        const std::uint64_t type = w[0] == 0 ? 1 : field(0, w[0]);
        if (type == 2)
            containers.insert(std::int64_t(field(std::size_t(w[0]), w[1])));
    }
}

}  // namespace

std::int64_t inflationLimit(std::int64_t documentSize)
{
    return std::max(inflationFloor, inflationRatio * documentSize);
}

std::string checkInflation(const char* data, std::size_t size)
{
    const std::int64_t limit = inflationLimit(std::int64_t(size));
    std::int64_t total = 0;
    const auto refusal = [&] {
        return "The document's object and cross-reference streams inflate to more than " + std::to_string(limit) +
               " bytes, the most a document of " + std::to_string(size) + " bytes may inflate to when it is loaded";
    };
    std::vector<Stream> streams;
    try {
        streams = findStreams(data, size);
    } catch (const PdfError&) {
        return std::string();  // the parser will tell what is wrong with it
    }

    ObjectIndex index(data, size);
    // Decodes one stream into the remaining budget; false once the bound is passed.
    const auto count = [&](const Stream& stream, std::string* kept) {
        TVecFilters filters;
        bool told = false;
        try {
            told = stream.readable && filtersOf(index, stream.dictionary, filters);
        } catch (const PdfError&) {
            told = false;  // a filter the parser does not know
        }
        if (!told) {
            // Filters not told: Flate, the one that inflates most, is tried on the bytes.
            filters.assign(1, ePdfFilter_FlateDecode);
        }
        // The parser reads /Length bytes (resolved when given by reference): a stream may hold
        // "endstream" within its data.
        std::size_t end = stream.dataEnd;
        if (const PdfObject* length = stream.readable ? stream.dictionary.GetKey(PdfName::KeyLength) : nullptr) {
            PdfVariant value = *length;
            if (value.IsReference()) {
                const PdfReference reference = value.GetReference();
                index.resolve(reference, value);
            }
            if (value.IsNumber() && value.GetNumber() > 0)
                end = std::max(end, stream.dataStart + std::size_t(std::min<std::int64_t>(
                                                           value.GetNumber(), std::int64_t(size - stream.dataStart))));
        }
        if (filters.empty()) {
            // Stored as it is: nothing inflates.
            if (kept != nullptr)
                kept->assign(data + stream.dataStart, end - stream.dataStart);
            return true;
        }
        CountingOutput out(limit - total, kept != nullptr);
        const PdfObject* parameters = stream.readable ? stream.dictionary.GetKey(PdfName("DecodeParms")) : nullptr;
        decode(data + stream.dataStart, end - stream.dataStart, filters,
               parameters != nullptr && parameters->IsDictionary() ? &stream.dictionary : nullptr, out);
        total += out.count;
        if (kept != nullptr)
            *kept = std::move(out.kept);
        return !out.over;
    };

    std::set<std::int64_t> containers;
    for (const Stream& stream : streams) {
        if (!isXrefStream(stream))
            continue;
        std::string entries;
        if (!count(stream, &entries))
            return refusal();
        addContainers(stream, entries, containers);
    }
    for (const Stream& stream : streams) {
        if (isXrefStream(stream))
            continue;
        bool container = !stream.numbered;
        for (std::int64_t number : stream.numbers)
            container = container || containers.count(number) != 0;
        if (container && !count(stream, nullptr))
            return refusal();
    }
    return std::string();
}

}  // namespace PDF
