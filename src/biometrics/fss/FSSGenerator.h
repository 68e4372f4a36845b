#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "biometrics/fss/AnyOSInfoProvider.h"
#include "biometrics/fss/FssPoint.h"
#include "biometrics/fss/stream_store.h"

// What one handwritten signature puts into an FSS container.
struct FssSignatureInput {
    std::u16string software_name;   // stream 23
    std::u16string software_title;  // stream 22
    const FssStrokes* strokes = nullptr;
    const DigitizerCharacteristics* digitizer = nullptr;
    std::u16string tablet_type;  // stream 26
    std::vector<std::uint8_t> nic_address;
    AnyOSInfoProvider* os_info = nullptr;  // not owned; must outlive the generator
    std::uint64_t capture_time = 0;        // seconds since 1970 (UTC); 0 for now
    std::int16_t time_offset = 0;
};

// Fills one FSS container with the streams of a signature: pen tracks (3, 6, 8, 13, 10),
// the time metric (9), the software (27), the digitizer axes (5, 7, 12) and drawing area
// (20), tablet type (26), network-card address (29), operating system (28) and capture
// time (24). to_text and write seal it with a SHA-256 integrity stream (2, with its
// dependency entry in 1) before handing it out.
class FSSGenerator {
public:
    // Throws std::runtime_error("DigitizerCharacteristics Invalid") when the pressure
    // maximum, x maximum, y maximum or resolution is 0 (or no digitizer is given), and an
    // exception with the text "Invalid OSInfo Provider" when the provider answers that (or
    // no provider is given).
    explicit FSSGenerator(FssSignatureInput input);
    FSSGenerator(const FSSGenerator&) = delete;
    FSSGenerator& operator=(const FSSGenerator&) = delete;

    // The container as Base64 text in CR LF lines. True.
    bool to_text(std::string& text);
    // The container bytes. True.
    bool write(std::ostream& out);

    const florentis::stream_store& store() const { return m_store; }

    // Setters of single streams. Each changes an existing stream of its id in place (its
    // cached payload is dropped) or adds a new one.
    // A null text removes the stream (0, or 1 when absent); else 0 or the add_stream result.
    int set_text_stream(std::uint32_t id, const std::u16string* text);
    int set_text_22(const std::u16string* text) { return set_text_stream(22, text); }
    int set_text_23(const std::u16string* text) { return set_text_stream(23, text); }
    int set_text_70(const std::u16string* text) { return set_text_stream(70, text); }
    // Stream 25; type 0 or no bytes removes it.
    int set_hash_stream(std::uint32_t type, const std::vector<std::uint8_t>& bytes);
    // These answer true when the stream existed or was added.
    bool set_blob_61(const std::uint8_t* bytes, std::size_t length);
    bool set_text_62(const std::u16string& text);
    bool set_eseal_display(std::uint16_t hScale, std::uint16_t vScale, std::uint32_t hAlign, std::uint32_t vAlign,
                           std::uint16_t transparency);
    bool set_local_time(std::uint64_t time, std::int16_t offset);

private:
    void seal();

    florentis::stream_store m_store;
    AnyOSInfoProvider* m_os_info;
};
