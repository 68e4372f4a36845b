#pragma once

#include <cstdint>
#include <map>
#include <string>

// The vocabulary of signing requests: request options, certificate stores, font styles and
// languages by name, and the codes the library works with. Requests name them in their JSON
// body; the request parsers turn the names into these codes.

// Request option codes (the order of the names is their numbering).
enum VaxelOption : std::int32_t {
    SIG_TYPE_DETACHED = 0,
    SIG_TYPE_ENVELOPED = 1,
    SIG_TYPE_ENVELOPING = 2,
    ENC_TYPE_XML = 3,
    ENC_TYPE_NONXML = 4,
    DLG_TYPE_SIGNATURE = 5,
    DLG_TYPE_ENCRYPTION = 6,
    DLG_TYPE_DECRYPTION = 7,
    DLG_TYPE_SSL = 8,
    VAXEL_OPTION_CHECK_CRL = 9,
    VAXEL_OPTION_SHOW_DLG = 10,
    VAXEL_OPTION_DONT_CERT_TIME = 11,
    VAXEL_OPTION_DONT_CERT_CHAIN = 12,
    VAXEL_OPTION_BRAND = 13,
    VAXEL_OPTION_ENCRYPT_CONTENT = 14,
    VAXEL_OPTION_ENCRYPT_MY_STORE = 15,
    VAXEL_OPTION_CHECK_XML_SCHEMA = 16,
    VAXEL_OPTION_SEND_FLAG_CRYPTO = 17,
    VAXEL_OPTION_SEND_FLAG_CRYPTO2 = 18,
    VAXEL_OPTION_INCLUDE_SN_ISSUER = 19,
    VAXEL_OPTION_INCLUDE_SUBJECT = 20,
    VAXEL_OPTION_INCLUDE_CERT = 21,
    VAXEL_OPTION_INCLUDE_PUB_KEY = 22,
    VAXEL_OPTION_INCLUDE_SKI = 23,
    VAXEL_OPTION_INCLUDE_CRL = 24,
    VAXEL_OPTION_CHECK_KEY_USAGE = 25,
    VAXEL_OPTION_EXCLUDE_DS_PREFIX = 26,
    VAXEL_OPTION_ONLY_PRIVATE_KEYS = 27,
    VAXEL_OPTION_ONLY_PRIVATE_KEYS_IE = 28,
    VAXEL_OPTION_INCLUDE_REFERENCES = 29,
    VAXEL_OPTION_SHA256 = 30,
    VAXEL_OPTION_SHA384 = 31,
    VAXEL_OPTION_SHA512 = 32,
    VAXEL_OPTION_TEMPLATE = 33,
    VAXEL_OPTION_SMALL_ID = 34,
    VAXEL_OPTION_SIGN_BES = 35,
    VAXEL_OPTION_SIGN_BY_ID = 36,
    VAXEL_OPTION_URI_FROM_REFERENCES = 37,
    VAXEL_OPTION_SET_DEFAULT_IDS = 38,
    VAXEL_OPTION_ONLY_HASH_VALUES = 39,
    VAXEL_OPTION_UTF8_ENCODING = 40,
    VAXEL_OPTION_PRETTY_PRINT = 41,
    VAXEL_OPTION_XADES_ESLOG = 42,
    VAXEL_OPTION_XADES_TIMESTAMP = 43,
    VAXEL_OPTION_RETURN_BYTES = 44,
    VAXEL_OPTION_SAVE_DIALOG = 45,
    VAXEL_OPTION_SEARCH_CNOUOE = 46,
    VAXEL_OPTION_HASH_REMOVE_SPACES = 47,
    VAXEL_OPTION_PADES = 48,
    VAXEL_OPTION_XADES_BES = 49,
    VAXEL_OPTION_XADESV2_BES = 50,
    VAXEL_OPTION_B64_NONEWLINES = 51,
    VAXEL_FILES_AS_BINARY = 52,
    VAXEL_FILES_AS_XML = 53,
    VAXEL_EXCLUSIVE_CANON = 54,
    VAXEL_PDF_GET_IMAGES = 55,
    VAXEL_PDF_GET_BIOMETRY = 56,
    VAXEL_REQUEST_SILENT = 57,
    VAXEL_OPTION_SHOW_DUPLICATE_CERTS = 58,
    VAXEL_OPTION_GUI_CHECK_ALL_CHAINS = 59,
    VAXEL_KEY_USAGE_DATA_ENCIPHERMENT = 60,
    VAXEL_KEY_USAGE_DIGITAL_SIGNATURE = 61,
    VAXEL_KEY_USAGE_KEY_AGREEMENT = 62,
    VAXEL_KEY_USAGE_KEY_CERT_SIGN = 63,
    VAXEL_KEY_USAGE_KEY_ENCIPHERMENT = 64,
    VAXEL_KEY_USAGE_NON_REPUDIATION = 65,
    VAXEL_KEY_USAGE_CRL_SIGN = 66,
    VAXEL_OPTION_RETURN_CERT = 67,
    VAXEL_OPTION_RFC3161_TIMESTAMP = 68,
    VAXEL_OPTION_GUID_FOR_ID = 69,
    VAXEL_VERIFY_WATERMARK = 70,
    VAXEL_OPTION_ADD_SIGNING_TIME = 71,
    VAXEL_OPTION_RETURN_CMS = 72,
};

constexpr int VaxelOptionCount = 73;

// Certificate store numbers (also the keys of the platform registry).
enum VaxelStore : std::int32_t {
    VAXEL_STORE_ANY = 0,
    VAXEL_STORE_WIN = 1,
    VAXEL_STORE_MAC = 2,
    VAXEL_STORE_NSS = 3,
};

// Font styles of the texts of a visual representation (bit values).
enum FontStyle : std::int32_t {
    RegularFont = 0,
    BoldFont = 1,
    ItalicFont = 2,
    UnderlineFont = 4,
};

// Request languages; the code is the message catalogue's language index.
enum VaxelLanguage : std::int32_t {
    VAXEL_LANG_ENGLISH = 0,
    VAXEL_LANG_SLOVENIAN = 1,
    VAXEL_LANG_DANISH = 2,
    VAXEL_LANG_SPANISH = 3,
    VAXEL_LANG_CATALON = 4,
    VAXEL_LANG_ITALIAN = 5,
    VAXEL_LANG_POLISH = 6,
    VAXEL_LANG_CROATIAN = 7,
    VAXEL_LANG_BOSNIAN = 8,
    VAXEL_LANG_SERBIAN = 9,
};

using NameTable = std::map<std::string, std::int32_t>;
using CodeTable = std::map<std::int32_t, std::string>;

// Name-to-code tables, process-wide and read-only; built before main runs.
const NameTable& storeTable();
const NameTable& fontTable();
const NameTable& languageTable();
const NameTable& optionTable();

// Code-to-name tables made from the tables above.
const CodeTable& storeNames();
const CodeTable& fontNames();
const CodeTable& languageNames();
const CodeTable& optionNames();

// The name of a store number, empty text for a number without a name.
std::string storeName(std::int32_t code);

// The key usage (1..7, Crypto::KeyUsage) of the first key-usage option present, tested in
// the order 60..66; defaultUsage when the request holds none of them.
template <typename Request>
int keyUsageFromOptions(const Request& request, int defaultUsage)
{
    for (int code = VAXEL_KEY_USAGE_DATA_ENCIPHERMENT; code <= VAXEL_KEY_USAGE_CRL_SIGN; ++code) {
        if (request.hasOption(code))
            return code - (VAXEL_KEY_USAGE_DATA_ENCIPHERMENT - 1);
    }
    return defaultUsage;
}

// True when the request holds a digest or advanced-signature option (30, 31, 32, 48, 49, 50).
template <typename Request>
bool hasAdvancedSignatureOption(const Request& request)
{
    for (int code : {VAXEL_OPTION_SHA256, VAXEL_OPTION_SHA384, VAXEL_OPTION_SHA512, VAXEL_OPTION_PADES,
                     VAXEL_OPTION_XADES_BES, VAXEL_OPTION_XADESV2_BES}) {
        if (request.hasOption(code))
            return true;
    }
    return false;
}
