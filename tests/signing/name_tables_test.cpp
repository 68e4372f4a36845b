/*
 * Pins the names and number codes of the lookup tables to literal values, so that a renamed or
 * renumbered entry fails here. Each table is checked row by row together with its reverse table,
 * and the sizes are compared too, which rules out extra entries. The last test feeds sets of
 * option codes through a minimal request type and checks the key usage and the advanced-signature
 * answer derived from them. The tests change no shared state and can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "signing/NameTables.h"

namespace {

// keyUsageFromOptions() and hasAdvancedSignatureOption() accept this type although it is unrelated
// to ApiRequest, so they need no more of a request than is declared here. A code that is not in
// the set simply counts as not requested.
struct FakeRequest {
    std::set<int> options;
    bool hasOption(int code) const { return options.count(code) != 0; }
};

}  // namespace

// Every name the request parsers look up, with its code.
TEST(NameTables, OptionTableIsExact)
{
    // The codes are written as plain numbers and not as the constants, because a changed constant
    // would otherwise change the expectation along with it. They run from 0 to 72 without a gap,
    // hence 73 rows. A new option needs a row here and a new count in the three size checks.
    const std::pair<const char*, int> expected[] = {
        {"SIG_TYPE_DETACHED", 0},
        {"SIG_TYPE_ENVELOPED", 1},
        {"SIG_TYPE_ENVELOPING", 2},
        {"ENC_TYPE_XML", 3},
        {"ENC_TYPE_NONXML", 4},
        {"DLG_TYPE_SIGNATURE", 5},
        {"DLG_TYPE_ENCRYPTION", 6},
        {"DLG_TYPE_DECRYPTION", 7},
        {"DLG_TYPE_SSL", 8},
        {"VAXEL_OPTION_CHECK_CRL", 9},
        {"VAXEL_OPTION_SHOW_DLG", 10},
        {"VAXEL_OPTION_DONT_CERT_TIME", 11},
        {"VAXEL_OPTION_DONT_CERT_CHAIN", 12},
        {"VAXEL_OPTION_BRAND", 13},
        {"VAXEL_OPTION_ENCRYPT_CONTENT", 14},
        {"VAXEL_OPTION_ENCRYPT_MY_STORE", 15},
        {"VAXEL_OPTION_CHECK_XML_SCHEMA", 16},
        {"VAXEL_OPTION_SEND_FLAG_CRYPTO", 17},
        {"VAXEL_OPTION_SEND_FLAG_CRYPTO2", 18},
        {"VAXEL_OPTION_INCLUDE_SN_ISSUER", 19},
        {"VAXEL_OPTION_INCLUDE_SUBJECT", 20},
        {"VAXEL_OPTION_INCLUDE_CERT", 21},
        {"VAXEL_OPTION_INCLUDE_PUB_KEY", 22},
        {"VAXEL_OPTION_INCLUDE_SKI", 23},
        {"VAXEL_OPTION_INCLUDE_CRL", 24},
        {"VAXEL_OPTION_CHECK_KEY_USAGE", 25},
        {"VAXEL_OPTION_EXCLUDE_DS_PREFIX", 26},
        {"VAXEL_OPTION_ONLY_PRIVATE_KEYS", 27},
        {"VAXEL_OPTION_ONLY_PRIVATE_KEYS_IE", 28},
        {"VAXEL_OPTION_INCLUDE_REFERENCES", 29},
        {"VAXEL_OPTION_SHA256", 30},
        {"VAXEL_OPTION_SHA384", 31},
        {"VAXEL_OPTION_SHA512", 32},
        {"VAXEL_OPTION_TEMPLATE", 33},
        {"VAXEL_OPTION_SMALL_ID", 34},
        {"VAXEL_OPTION_SIGN_BES", 35},
        {"VAXEL_OPTION_SIGN_BY_ID", 36},
        {"VAXEL_OPTION_URI_FROM_REFERENCES", 37},
        {"VAXEL_OPTION_SET_DEFAULT_IDS", 38},
        {"VAXEL_OPTION_ONLY_HASH_VALUES", 39},
        {"VAXEL_OPTION_UTF8_ENCODING", 40},
        {"VAXEL_OPTION_PRETTY_PRINT", 41},
        {"VAXEL_OPTION_XADES_ESLOG", 42},
        {"VAXEL_OPTION_XADES_TIMESTAMP", 43},
        {"VAXEL_OPTION_RETURN_BYTES", 44},
        {"VAXEL_OPTION_SAVE_DIALOG", 45},
        {"VAXEL_OPTION_SEARCH_CNOUOE", 46},
        {"VAXEL_OPTION_HASH_REMOVE_SPACES", 47},
        {"VAXEL_OPTION_PADES", 48},
        {"VAXEL_OPTION_XADES_BES", 49},
        {"VAXEL_OPTION_XADESV2_BES", 50},
        {"VAXEL_OPTION_B64_NONEWLINES", 51},
        {"VAXEL_FILES_AS_BINARY", 52},
        {"VAXEL_FILES_AS_XML", 53},
        {"VAXEL_EXCLUSIVE_CANON", 54},
        {"VAXEL_PDF_GET_IMAGES", 55},
        {"VAXEL_PDF_GET_BIOMETRY", 56},
        {"VAXEL_REQUEST_SILENT", 57},
        {"VAXEL_OPTION_SHOW_DUPLICATE_CERTS", 58},
        {"VAXEL_OPTION_GUI_CHECK_ALL_CHAINS", 59},
        {"VAXEL_KEY_USAGE_DATA_ENCIPHERMENT", 60},
        {"VAXEL_KEY_USAGE_DIGITAL_SIGNATURE", 61},
        {"VAXEL_KEY_USAGE_KEY_AGREEMENT", 62},
        {"VAXEL_KEY_USAGE_KEY_CERT_SIGN", 63},
        {"VAXEL_KEY_USAGE_KEY_ENCIPHERMENT", 64},
        {"VAXEL_KEY_USAGE_NON_REPUDIATION", 65},
        {"VAXEL_KEY_USAGE_CRL_SIGN", 66},
        {"VAXEL_OPTION_RETURN_CERT", 67},
        {"VAXEL_OPTION_RFC3161_TIMESTAMP", 68},
        {"VAXEL_OPTION_GUID_FOR_ID", 69},
        {"VAXEL_VERIFY_WATERMARK", 70},
        {"VAXEL_OPTION_ADD_SIGNING_TIME", 71},
        {"VAXEL_OPTION_RETURN_CMS", 72},
    };
    const NameTable& table = optionTable();
    ASSERT_EQ(table.size(), 73u);
    // Guards the list above: a row forgotten here would otherwise leave a table entry unchecked.
    ASSERT_EQ(std::size(expected), 73u);
    for (const auto& [name, code] : expected) {
        // find() is used so that a missing name is reported by name, and the ASSERT stops the test
        // before the end iterator is dereferenced.
        auto it = table.find(name);
        ASSERT_NE(it, table.end()) << name;
        EXPECT_EQ(it->second, code) << name;
        // The way back from code to name. at() throws for a missing code, which also fails the
        // test.
        EXPECT_EQ(optionNames().at(code), name);
    }
    EXPECT_EQ(optionNames().size(), 73u);
    // Names compare byte-wise: no case folding.
    EXPECT_EQ(table.count("vaxel_option_pades"), 0u);
    // Ties the constants used in code to the plain numbers of the list, at one code in the middle
    // and at the last one.
    EXPECT_EQ(VAXEL_OPTION_SEARCH_CNOUOE, 46);
    EXPECT_EQ(VAXEL_OPTION_RETURN_CMS, 72);
}

TEST(NameTables, StoreFontAndLanguageTables)
{
    // Each entry holds a table, its reverse table and the full expected contents, so one loop
    // checks both directions for all three kinds.
    const struct {
        const NameTable& table;
        const CodeTable& names;
        std::vector<std::pair<std::string, int>> rows;
    } tables[] = {
        {storeTable(),
         storeNames(),
         {{"VAXEL_STORE_ANY", 0}, {"VAXEL_STORE_WIN", 1}, {"VAXEL_STORE_MAC", 2}, {"VAXEL_STORE_NSS", 3}}},
        {fontTable(), fontNames(), {{"RegularFont", 0}, {"BoldFont", 1}, {"ItalicFont", 2}, {"UnderlineFont", 4}}},
        {languageTable(),
         languageNames(),
         {{"VAXEL_LANG_ENGLISH", 0},
          {"VAXEL_LANG_SLOVENIAN", 1},
          {"VAXEL_LANG_DANISH", 2},
          {"VAXEL_LANG_SPANISH", 3},
          {"VAXEL_LANG_CATALON", 4},
          {"VAXEL_LANG_ITALIAN", 5},
          {"VAXEL_LANG_POLISH", 6},
          {"VAXEL_LANG_CROATIAN", 7},
          {"VAXEL_LANG_BOSNIAN", 8},
          {"VAXEL_LANG_SERBIAN", 9}}},
    };
    for (const auto& t : tables) {
        // Equal sizes together with the lookups of each row below mean that the tables hold these
        // rows and nothing else. Rows are counted, not codes: the font table has four rows
        // although its highest code is 4.
        EXPECT_EQ(t.table.size(), t.rows.size());
        EXPECT_EQ(t.names.size(), t.rows.size());
        for (const auto& [name, code] : t.rows) {
            EXPECT_EQ(t.table.at(name), code) << name;
            EXPECT_EQ(t.names.at(code), name);
        }
    }
    // The Mac store has a name although no platform is registered under it; an unknown
    // store number writes as empty text.
    EXPECT_EQ(storeName(2), "VAXEL_STORE_MAC");
    EXPECT_EQ(storeName(3), "VAXEL_STORE_NSS");
    EXPECT_EQ(storeName(7), "");
    // The font codes jump from 2 to 4. The number between them, the sum of the bold and italic
    // codes, has no name of its own.
    EXPECT_EQ(fontNames().count(3), 0u);
}

TEST(NameTables, KeyUsageAndAdvancedOptions)
{
    // The expected usage is the option code minus 59 for codes 60 to 66: 60 gives 1, 61 gives 2,
    // 66 gives 7. With 61 and 64 both set the result is 61 - 59 = 2, not 5, and the default of 9
    // differs from both, so a fallback would show. Codes 59 and 67 lie just outside the range and
    // leave the default.
    const struct {
        std::set<int> options;
        int defaultUsage;
        int usage;
        // True for codes 30 to 32 and 48 to 50. The last row sets the neighbours of both ranges,
        // 29, 33, 47 and 51, to show that the ranges end there.
        bool advanced;
    } cases[] = {
        {{}, 2, 2, false},
        {{}, 3, 3, false},
        {{61, 64}, 9, 2, false},  // the lower code wins
        {{64, 61}, 9, 2, false},
        {{60}, 2, 1, false},
        {{66}, 2, 7, false},
        {{65, 66}, 2, 6, false},
        {{59, 67}, 5, 5, false},  // neighbours of the range are no key usages
        {{30}, 2, 2, true},
        {{31}, 2, 2, true},
        {{32}, 2, 2, true},
        {{48}, 2, 2, true},
        {{49}, 2, 2, true},
        {{50}, 2, 2, true},
        {{29, 33, 47, 51}, 2, 2, false},
    };
    for (const auto& c : cases) {
        // Both functions see the same request, so each row also shows that they don't interfere:
        // key usage options don't make a signature advanced, and codes such as 30 or 48 leave the
        // default usage alone.
        FakeRequest request{c.options};
        EXPECT_EQ(keyUsageFromOptions(request, c.defaultUsage), c.usage);
        EXPECT_EQ(hasAdvancedSignatureOption(request), c.advanced);
    }
}
