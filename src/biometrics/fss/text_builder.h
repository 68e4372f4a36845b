#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace florentis {

// Collects narrow or UTF-16 text piece by piece. A field width and an alignment (0 left,
// 1 centred, 2 right) may be set for the next append only: a shorter text is padded with
// blanks to the width; the append then resets both to 0.
template <typename CharT>
class basic_text_builder {
public:
    enum alignment { left = 0, centred = 1, right = 2 };

    explicit basic_text_builder(std::size_t chunk_size = 256) { m_text.reserve(chunk_size); }

    void set_width(std::size_t width) { m_width = width; }
    void set_alignment(int alignment) { m_alignment = alignment; }

    void append(const CharT* text, std::size_t length)
    {
        std::size_t before = 0;
        std::size_t after = 0;
        if (m_width > length) {
            const std::size_t pad = m_width - length;
            switch (m_alignment) {
                case left:
                    after = pad;
                    break;
                case centred:
                    before = pad / 2;
                    after = pad - before;
                    break;
                case right:
                    before = pad;
                    break;
                default:
                    break;
            }
        }
        m_text.append(before, CharT(' '));
        m_text.append(text, length);
        m_text.append(after, CharT(' '));
        m_width = 0;
        m_alignment = 0;
    }
    void append(CharT c) { append(&c, 1); }
    // A null text appends nothing.
    void append(const CharT* text)
    {
        if (text)
            append(text, std::char_traits<CharT>::length(text));
    }
    void append(const std::basic_string<CharT>& text) { append(text.data(), text.size()); }
    // The decimal digits of value.
    void append_number(std::uint32_t value)
    {
        CharT digits[10];
        std::size_t n = 0;
        do {
            digits[9 - n++] = static_cast<CharT>('0' + value % 10);
            value /= 10;
        } while (value);
        append(digits + 10 - n, n);
    }

    std::size_t size() const { return m_text.size(); }
    const std::basic_string<CharT>& text() const { return m_text; }
    // Moves the collected text out; the builder is empty afterwards.
    std::basic_string<CharT> take()
    {
        std::basic_string<CharT> out;
        out.swap(m_text);
        clear();
        return out;
    }
    void clear()
    {
        m_text.clear();
        m_width = 0;
        m_alignment = 0;
    }

private:
    std::basic_string<CharT> m_text;
    std::size_t m_width = 0;
    int m_alignment = 0;
};

using text_builder = basic_text_builder<char>;
using wide_text_builder = basic_text_builder<char16_t>;

// The decimal digits of value as UTF-16 text ("0" for 0).
std::u16string uint_to_wide(std::uint32_t value);

}  // namespace florentis
