#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Base64 with the standard alphabet and "=" padding. The block functions work piece by piece
// with explicit state; the decoder skips every character outside the alphabet (padding,
// blanks, line ends, bytes above 0x7F), so it never fails.

struct Base64EncodeState {
    int step = 0;             // bytes of the current three-byte group consumed (0..2)
    unsigned char carry = 0;  // bits carried to the next output character
    int groups = 0;           // four-character groups written on the current line
};

struct Base64DecodeState {
    int step = 0;               // characters of the current four-character group consumed (0..3)
    unsigned char partial = 0;  // output byte under construction
};

void base64EncodeInit(Base64EncodeState& state);
// Encodes count bytes into out (room for 4/3 of the input plus line feeds and 4 more);
// returns the characters written. With lineBreaks, a line feed follows every 72 characters.
std::size_t base64EncodeBlock(const unsigned char* in, std::size_t count, char* out, Base64EncodeState& state,
                              bool lineBreaks);
// Writes the pending character, the padding and a final line feed; returns the count (1..4).
std::size_t base64EncodeEnd(char* out, Base64EncodeState& state);

void base64DecodeInit(Base64DecodeState& state);
// Decodes count characters into out (room for 3/4 of the input, rounded up); returns the
// complete bytes written. An incomplete group stays in the state for the next call.
std::size_t base64DecodeBlock(const char* in, std::size_t count, unsigned char* out, Base64DecodeState& state);

// Whole buffers. The encoded text is one line unless lineBreaks is set; then lines of 72
// characters, ending with a line feed only when the input is a multiple of 54 bytes.
void base64Encode(const unsigned char* data, std::size_t size, std::string& out, bool lineBreaks = false);
void base64Encode(const std::vector<unsigned char>& bytes, std::string& out, bool lineBreaks = false);
void base64Encode(const std::string& bytes, std::string& out, bool lineBreaks = false);
std::string base64Encode(const std::vector<unsigned char>& bytes, bool lineBreaks = false);

void base64Decode(const std::string& text, std::vector<unsigned char>& out);
// A null text gives no bytes.
void base64Decode(const char* text, std::vector<unsigned char>& out);
std::vector<unsigned char> base64Decode(const std::string& text);

// Decodes text into the same string, 512 characters at a time.
void base64DecodeInPlace(std::string& text);
