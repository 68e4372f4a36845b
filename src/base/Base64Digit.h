#pragma once

// The value of one character of the Base64 alphabet (RFC 4648, not the URL-safe one), or -1
// for any other character, padding included: for decoders that walk the text themselves.
inline int base64DigitValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
