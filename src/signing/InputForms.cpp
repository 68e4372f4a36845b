/*
 * Interprets the text forms in which a caller names its input, and computes digests over them. An
 * input is either inline content after the prefix "XML:" or the path of a file, and digestOfInput
 * hashes whichever it is given. The digest functions share digestFor, which turns a method number
 * into an OpenSSL algorithm, and finish, which closes the calculation. Alongside them,
 * normaliseUrl turns paths into file URLs, and mimeTypeForExtension looks a type up by file
 * extension.
 */
#include "signing/InputForms.h"

#include <openssl/evp.h>

#include <map>
#include <memory>

#include "base/StringTools.h"
#include "platform/openssl/OpenSsl.h"
#include "signing/FileSystem.h"

namespace {

const EVP_MD* digestFor(int hashMethod)
{
    // OpenSSL owns the returned objects, so callers must not free them. A number not listed gives
    // null, which the digest functions turn into an empty result before they touch any input.
    switch (hashMethod) {
        case 1:
            return EVP_sha1();
        case 4:
            return EVP_sha256();
        case 5:
            return EVP_sha384();
        case 6:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

using DigestContext = Platform::OpenSsl::EvpMdCtxPtr;

std::vector<unsigned char> finish(EVP_MD_CTX* ctx)
{
    // The buffer starts at the largest digest size OpenSSL supports and is cut to the length
    // actually written, 32 bytes for SHA-256. After this call the context takes no more data
    // unless it is initialised again.
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1)
        return {};
    digest.resize(length);
    return digest;
}

}  // namespace

bool isUrl(const std::string& text)
{
    return startsWithNoCase(text, "http://") || startsWithNoCase(text, "ftp://") ||
           startsWithNoCase(text, "https://") || startsWithNoCase(text, "tftp://");
}

void normaliseUrl(std::string& reference)
{
    // Every network URL form (https and tftp too) stays a URL.
    if (isUrl(reference) || startsWithNoCase(reference, "file://")) {
        if (startsWithNoCase(reference, "file://") && !startsWithNoCase(reference, "file:///"))
            reference = "file:///" + reference.substr(7);
        return;
    }
    // Backslashes are replaced before the leading slash is tested, so "\docs\a.xml" counts as
    // starting with "/" as well.
    for (char& c : reference) {
        if (c == '\\')
            c = '/';
    }
    reference = (startsWith(reference, "/") ? "file://" : "file:///") + reference;
}

bool isXmlInput(const std::string& input)
{
    // Judged by the text alone; no file is opened, so a missing "a.xml" answers true as well.
    return startsWithNoCase(input, "XML:") || endsWithNoCase(input, ".xml");
}

std::size_t digestSize(int hashMethod)
{
    // Sizes are in bytes, so 20 stands for the 160 bits of SHA-1. The 0 for an unlisted number
    // lets a caller tell it from a real size.
    switch (hashMethod) {
        case 1:
            return 20;
        case 3:
            return 28;
        case 4:
            return 32;
        case 5:
            return 48;
        case 6:
            return 64;
        default:
            return 0;
    }
}

std::vector<unsigned char> digestOfBytes(const std::vector<unsigned char>& bytes, int hashMethod)
{
    const EVP_MD* md = digestFor(hashMethod);
    if (!md)
        return {};
    DigestContext ctx(EVP_MD_CTX_new());
    // Empty input is valid and gives the digest of no bytes, 32 of them for SHA-256. An empty
    // result therefore means an unlisted method or an OpenSSL failure, not empty input.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1)
        return {};
    return finish(ctx.get());
}

std::vector<unsigned char> digestOfInput(const std::string& input, int hashMethod)
{
    // The flag is dropped here. Callers that must tell an unreadable file from an empty one need
    // the other overload, as both give the same digest.
    bool readable = false;
    return digestOfInput(input, hashMethod, readable);
}

std::vector<unsigned char> digestOfInput(const std::string& input, int hashMethod, bool& readable)
{
    // Set before the first return, so the caller's variable has a defined value on every path. For
    // a file it turns true only once the file is open, and so stays false when the method is not
    // listed.
    readable = startsWith(input, "XML:");
    const EVP_MD* md = digestFor(hashMethod);
    if (!md)
        return {};
    DigestContext ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return {};
    if (startsWith(input, "XML:")) {
        // Skips the four characters of "XML:", so "XML:<a/>" hashes just the four bytes "<a/>".
        EVP_DigestUpdate(ctx.get(), input.data() + 4, input.size() - 4);
        return finish(ctx.get());
    }
    // A path that cannot be opened skips this block and still reaches finish, which returns the
    // digest of no bytes. In that case readable, not the result, reports the failure. A path that
    // is not valid UTF-8 throws from openFile.
    if (std::FILE* f = openFile(input, "rb")) {
        readable = true;
        // Files of any size are hashed through one fixed buffer.
        std::vector<unsigned char> buffer(1024000);
        for (;;) {
            // A short read does not end the loop, only a read of nothing does: 2,500,000 bytes
            // arrive as 1,024,000, 1,024,000 and 452,000, then 0.
            const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
            if (n == 0)
                break;
            EVP_DigestUpdate(ctx.get(), buffer.data(), n);
        }
        // fread returns 0 at the end of the file and on an error alike, so the stream is asked
        // which it was, before it is closed. After an error the digest covers just the part that
        // was read.
        if (std::ferror(f))
            readable = false;
        // The stream is a plain pointer, so a return added inside this block would have to close
        // it first.
        std::fclose(f);
    }
    return finish(ctx.get());
}

std::string mimeTypeForExtension(const std::string& fileName)
{
    // Built once, on the first call, and only read afterwards, so concurrent calls can share it.
    // Keys must be lower case and without the dot, because the extension is brought to that form
    // before the lookup; a key such as "PDF" would not be found.
    static const std::map<std::string, std::string> types{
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
    // "Report.PDF" gives "pdf" and so "application/pdf", while "a.tar.gz" is looked up as "gz"
    // alone. A name without a dot gives empty text, which is not a key.
    std::string extension = fileExtension(fileName);
    toLowerInPlace(extension);
    auto it = types.find(extension);
    // "Unknown" is a marker and not a MIME type, so a caller has to test for it before writing the
    // result where a type is expected.
    return it == types.end() ? std::string("Unknown") : it->second;
}
