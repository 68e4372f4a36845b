/*
 * Both conversions follow one pattern: allocate an array large enough for the worst case,
 * transcode in steps until the terminating zero has gone through, then set a zero at the end once
 * more. An exception from the transcoder frees the array before it travels on, so a caller owns
 * only what was returned.
 */
#include "signing/XmlText.h"

#include <memory>
#include <stdexcept>
#include <vector>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace {

XMLTranscoder& utf8Transcoder()
{
    // Made once (thread-safe static initialisation) and never freed: the XML libraries
    // stay initialised until the process ends.
    static XMLTranscoder* transcoder = [] {
        XMLTransService::Codes code = XMLTransService::Ok;
        XMLTranscoder* t = XMLPlatformUtils::fgTransService->makeNewTranscoderFor("UTF-8", code, 16 * 1024,
                                                                                  XMLPlatformUtils::fgMemoryManager);
        // A throw here leaves the static uninitialised, so the next call tries again.
        if (!t || code != XMLTransService::Ok)
            throw std::runtime_error("UTF-8 transcoder not available");
        return t;
    }();
    return *transcoder;
}

}  // namespace

XMLCh* utf8ToXMLCh(const std::string& text, MemoryManager* manager)
{
    XMLTranscoder& transcoder = utf8Transcoder();
    // The terminating zero is transcoded with the text.
    const XMLSize_t total = text.size() + 1;
    // UTF-8 never yields more XMLCh units than it has bytes: one byte gives one unit, a four-byte
    // sequence two. One unit per byte plus the zero is therefore enough.
    XMLCh* out = static_cast<XMLCh*>(manager->allocate(total * sizeof(XMLCh)));
    std::vector<unsigned char> sizes(total);
    const XMLByte* src = reinterpret_cast<const XMLByte*>(text.c_str());
    XMLSize_t read = 0;
    XMLSize_t written = 0;
    try {
        while (read < total) {
            XMLSize_t eaten = 0;
            const XMLSize_t n =
                transcoder.transcodeFrom(src + read, total - read, out + written, total - written, eaten, sizes.data());
            // Without progress the loop would never end.
            if (eaten == 0)
                break;
            read += eaten;
            written += n;
        }
    } catch (...) {
        manager->deallocate(out);
        throw;
    }
    out[written < total ? written : total - 1] = 0;
    return out;
}

char* xmlChToUtf8(const XMLCh* text, MemoryManager* manager)
{
    if (!text) {
        char* empty = static_cast<char*>(manager->allocate(1));
        empty[0] = 0;
        return empty;
    }
    XMLTranscoder& transcoder = utf8Transcoder();
    const XMLSize_t length = XMLString::stringLen(text);
    // One unit needs at most three bytes in UTF-8 and a surrogate pair four, so this leaves room
    // to spare: a text of 3 units gets 17 bytes.
    const XMLSize_t capacity = length * 4 + 5;
    char* out = static_cast<char*>(manager->allocate(capacity));
    XMLSize_t read = 0;
    XMLSize_t written = 0;
    try {
        while (read < length + 1) {
            XMLSize_t eaten = 0;
            const XMLSize_t n =
                transcoder.transcodeTo(text + read, length + 1 - read, reinterpret_cast<XMLByte*>(out) + written,
                                       capacity - written, eaten, XMLTranscoder::UnRep_Throw);
            if (eaten == 0)
                break;
            read += eaten;
            written += n;
        }
    } catch (...) {
        manager->deallocate(out);
        throw;
    }
    // After a full transcode this lands just behind the zero already written; after an early stop
    // it ends the text at what was converted.
    out[written < capacity ? written : capacity - 1] = 0;
    return out;
}
