/*
 * Checks how an input string is understood before it is signed: whether it is a URL or XML, how a
 * path becomes a file URL, how its digest is taken and which MIME type its extension gives. Each
 * test runs a table of inputs through plain functions, with no state passed from one case to the
 * next. The digest test also writes files below the test root, so that inline text, memory and
 * file contents can be compared with each other.
 */
#include <gtest/gtest.h>

#include <map>

#include "TestEnv.h"
#include "base/TextConversions.h"
#include "signing/InputForms.h"

TEST(InputForms, UrlsAndXmlInputs)
{
    const struct {
        std::string text;
        bool url;
        bool xml;
    } cases[] = {
        {"HTTPS://x", true, false},
        {"http://x/a.xml", true, true},
        {"ftp://x", true, false},
        {"TFTP://x", true, false},
        {"ftp:/x", false, false},
        {"file:///tmp/a.pdf", false, false},
        {"xml:<a/>", false, true},
        {"XML:<a/>", false, true},
        {"/tmp/doc.XML", false, true},
        {"/tmp/doc.xml.pdf", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isUrl(c.text), c.url) << c.text;
        EXPECT_EQ(isXmlInput(c.text), c.xml) << c.text;
    }
}

TEST(InputForms, NormaliseUrl)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"FILE://C:/a.xml", "file:///C:/a.xml"},   {"file://home/a.xml", "file:///home/a.xml"},
        {"file:///C:/a.xml", "file:///C:/a.xml"},  {"FILE:///tmp/a.xml", "FILE:///tmp/a.xml"},
        {"http://x/a.xml", "http://x/a.xml"},      {"ftp://x/a.xml", "ftp://x/a.xml"},
        {"a\\b.xml", "file:///a/b.xml"},           {"C:\\Docs\\a.xml", "file:///C:/Docs/a.xml"},
        {"/home/u/a.xml", "file:///home/u/a.xml"},  // an absolute path keeps its one leading "/"
        {"HTTPS://x/a.xml", "HTTPS://x/a.xml"},    {"tftp://x/a.xml", "tftp://x/a.xml"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        // The string is rewritten in place, so each case works on a copy and the original stays
        // available for the failure message.
        normaliseUrl(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(InputForms, Digests)
{
    // Sizes are in bytes while the digests are hex text, so method 4 with size 32 has 64 digits.
    // Methods 0, 2 and 7 yield size 0 and an empty digest, which shows that an unsupported number
    // is answered with nothing rather than with an error.
    const struct {
        int method;
        std::size_t size;
        std::string abc;    // digest of "abc"
        std::string empty;  // digest of no bytes
    } cases[] = {
        {0, 0, "", ""},
        {1, 20, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {2, 0, "", ""},
        {3, 28, "", ""},  // SHA-224 has a size but no digest here
        {4, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {5, 48, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {6, 64,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
         "80e2a9ac94fa54ca49f",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417"
         "a81a538327af927da3e"},
        {7, 0, "", ""},
    };
    // The file holds the same three bytes as the vector and the inline text used in the loop, so
    // one expected value serves all three routes.
    const std::string file = TestEnv::writeFile(TestEnv::root() + "/abc.bin", "abc").toStdString();
    for (const auto& c : cases) {
        EXPECT_EQ(digestSize(c.method), c.size) << c.method;
        EXPECT_EQ(toHex(digestOfBytes({'a', 'b', 'c'}, c.method), true), c.abc) << c.method;
        // The "XML:" prefix is a marker and not part of the data: the expected value is the digest
        // of "abc" alone.
        EXPECT_EQ(toHex(digestOfInput("XML:abc", c.method), true), c.abc) << c.method;
        EXPECT_EQ(toHex(digestOfInput(file, c.method), true), c.abc) << c.method;
        // A file that cannot be read gives the digest of no bytes. A caller therefore cannot tell
        // a missing file from an empty one by the digest; for method 1 both give "da39a3ee...".
        EXPECT_EQ(toHex(digestOfInput("/no/such/file", c.method), true), c.empty) << c.method;
    }
    // The prefix is case-sensitive here: "xml:abc" is a path (that does not exist).
    EXPECT_EQ(toHex(digestOfInput("xml:abc", 1), true), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    // Larger than the read buffer.
    std::string big(2500000, 'q');
    const std::string bigFile =
        TestEnv::writeFile(TestEnv::root() + "/big.bin", QByteArray::fromStdString(big)).toStdString();
    // The in-memory digest takes the bytes in one piece, so equality shows that reading a file in
    // several parts neither loses nor repeats bytes where the parts meet.
    EXPECT_EQ(digestOfInput(bigFile, 4), digestOfBytes(std::vector<unsigned char>(big.begin(), big.end()), 4));
}

TEST(InputForms, MimeTable)
{
    // The expected table is written out in full, so a changed or dropped entry shows up under its
    // extension. A type to be changed in the library has to be changed here as well.
    const std::map<std::string, std::string> table{
        {"ai", "application/postscript"},
        {"aif", "audio/x-aiff"},
        {"aifc", "audio/x-aiff"},
        {"aiff", "audio/x-aiff"},
        {"asc", "text/plain"},
        {"au", "audio/basic"},
        {"avi", "video/x-msvideo"},
        {"bcpio", "application/x-bcpio"},
        {"bin", "application/octet-stream"},
        {"c", "text/plain"},
        {"cc", "text/plain"},
        {"ccad", "application/clariscad"},
        {"cdf", "application/x-netcdf"},
        {"class", "application/octet-stream"},
        {"cpt", "application/mac-compactpro"},
        {"csh", "application/x-csh"},
        {"css", "text/css"},
        {"dcr", "application/x-director"},
        {"dir", "application/x-director"},
        {"dms", "application/octet-stream"},
        {"doc", "application/msword"},
        {"drw", "application/drafting"},
        {"dvi", "application/x-dvi"},
        {"dwg", "application/acad"},
        {"dxf", "application/dxf"},
        {"dxr", "application/x-director"},
        {"eps", "application/postscript"},
        {"etx", "text/x-setext"},
        {"exe", "application/octet-stream"},
        {"ez", "application/andrew-inset"},
        {"f", "text/plain"},
        {"f90", "text/plain"},
        {"fli", "video/x-fli"},
        {"gif", "image/gif"},
        {"gtar", "application/x-gtar"},
        {"gz", "application/x-gzip"},
        {"h", "text/plain"},
        {"hdf", "application/x-hdf"},
        {"hh", "text/plain"},
        {"hqx", "application/mac-binhex40"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"ice", "x-conference/x-cooltalk"},
        {"ief", "image/ief"},
        {"iges", "model/iges"},
        {"igs", "model/iges"},
        {"ips", "application/x-ipscript"},
        {"ipx", "application/x-ipix"},
        {"jpe", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "application/x-javascript"},
        {"kar", "audio/midi"},
        {"latex", "application/x-latex"},
        {"lha", "application/octet-stream"},
        {"lsp", "application/x-lisp"},
        {"lzh", "application/octet-stream"},
        {"m", "text/plain"},
        {"man", "application/x-troff-man"},
        {"me", "application/x-troff-me"},
        {"mesh", "model/mesh"},
        {"mid", "audio/midi"},
        {"midi", "audio/midi"},
        {"mif", "application/vnd.mif"},
        {"mime", "www/mime"},
        {"mov", "video/quicktime"},
        {"movie", "video/x-sgi-movie"},
        {"mp2", "audio/mpeg"},
        {"mp3", "audio/mpeg"},
        {"mpe", "video/mpeg"},
        {"mpeg", "video/mpeg"},
        {"mpg", "video/mpeg"},
        {"mpga", "audio/mpeg"},
        {"ms", "application/x-troff-ms"},
        {"msh", "model/mesh"},
        {"nc", "application/x-netcdf"},
        {"oda", "application/oda"},
        {"pbm", "image/x-portable-bitmap"},
        {"pdb", "chemical/x-pdb"},
        {"pdf", "application/pdf"},
        {"pgm", "image/x-portable-graymap"},
        {"pgn", "application/x-chess-pgn"},
        {"pio", "application/x-cpio"},
        {"png", "image/png"},
        {"pnm", "image/x-portable-anymap"},
        {"pot", "application/mspowerpoint"},
        {"ppm", "image/x-portable-pixmap"},
        {"pps", "application/mspowerpoint"},
        {"ppt", "application/mspowerpoint"},
        {"ppz", "application/mspowerpoint"},
        {"pre", "application/x-freelance"},
        {"prt", "application/pro_eng"},
        {"ps", "application/postscript"},
        {"qt", "video/quicktime"},
        {"ra", "audio/x-realaudio"},
        {"ram", "audio/x-pn-realaudio"},
        {"ras", "image/cmu-raster"},
        {"rgb", "image/x-rgb"},
        {"rm", "audio/x-pn-realaudio"},
        {"roff", "application/x-troff"},
        {"rpm", "audio/x-pn-realaudio-plugin"},
        {"rtf", "text/rtf"},
        {"rtx", "text/richtext"},
        {"scm", "application/x-lotusscreencam"},
        {"set", "application/set"},
        {"sgm", "text/sgml"},
        {"sgml", "text/sgml"},
        {"sh", "application/x-sh"},
        {"shar", "application/x-shar"},
        {"silo", "model/mesh"},
        {"sit", "application/x-stuffit"},
        {"skd", "application/x-koan"},
        {"skm", "application/x-koan"},
        {"skp", "application/x-koan"},
        {"skt", "application/x-koan"},
        {"smi", "application/smil"},
        {"smil", "application/smil"},
        {"snd", "audio/basic"},
        {"sol", "application/solids"},
        {"spl", "application/x-futuresplash"},
        {"src", "application/x-wais-source"},
        {"step", "application/STEP"},
        {"stl", "application/SLA"},
        {"stp", "application/STEP"},
        {"sv4cpio", "application/x-sv4cpio"},
        {"sv4crc", "application/x-sv4crc"},
        {"swf", "application/x-shockwave-flash"},
        {"t", "application/x-troff"},
        {"tar", "application/x-tar"},
        {"tcl", "application/x-tcl"},
        {"tex", "application/x-tex"},
        {"texi", "application/x-texinfo"},
        {"texinfo", "application/x-texinfo"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"tr", "application/x-troff"},
        {"tsi", "audio/TSP-audio"},
        {"tsp", "application/dsptype"},
        {"tsv", "text/tab-separated-values"},
        {"txt", "text/plain"},
        {"unv", "application/i-deas"},
        {"ustar", "application/x-ustar"},
        {"vcd", "application/x-cdlink"},
        {"vda", "application/vda"},
        {"viv", "video/vnd.vivo"},
        {"vivo", "video/vnd.vivo"},
        {"vrml", "model/vrml"},
        {"wav", "audio/x-wav"},
        {"wrl", "model/vrml"},
        {"xbm", "image/x-xbitmap"},
        {"xlc", "application/vnd.ms-excel"},
        {"xll", "application/vnd.ms-excel"},
        {"xlm", "application/vnd.ms-excel"},
        {"xls", "application/vnd.ms-excel"},
        {"xlw", "application/vnd.ms-excel"},
        {"xml", "text/xml"},
        {"xpm", "image/x-xpixmap"},
        {"xwd", "image/x-xwindowdump"},
        {"xyz", "chemical/x-pdb"},
        {"zip", "application/zip"},
    };
    // A std::map silently drops a repeated key when it is built from a list. The count catches an
    // extension entered twice by mistake, and it must be adjusted when an entry is added or
    // removed.
    ASSERT_EQ(table.size(), 160u);
    for (const auto& [extension, type] : table) {
        // Each extension is tried twice, once as a bare file name in lowercase and once in
        // capitals behind a folder, so neither the case nor a leading path may influence the
        // lookup.
        EXPECT_EQ(mimeTypeForExtension("file." + extension), type) << extension;
        std::string upper = extension;
        // The cast to unsigned char matters because std::toupper is undefined for negative values,
        // which a plain char can hold.
        for (char& ch : upper)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(mimeTypeForExtension("/Docs/FILE." + upper), type) << upper;
    }
    // The text after the last dot decides: "archive.tar.gz" is looked up as "gz", not "tar". No
    // dot, nothing after the dot and an extension outside the table all give "Unknown", not an
    // empty string.
    const struct {
        std::string name;
        std::string type;
    } cases[] = {
        {"C:\\Docs\\Report.PDF", "application/pdf"},
        {"archive.tar.gz", "application/x-gzip"},
        {"noext", "Unknown"},
        {"x.qqq", "Unknown"},
        {"a.JPEG", "image/jpeg"},
        {"x.cpio", "Unknown"},  // the table has "pio", not "cpio"
        {"x.pio", "application/x-cpio"},
        {"trailingdot.", "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mimeTypeForExtension(c.name), c.type) << c.name;
}
