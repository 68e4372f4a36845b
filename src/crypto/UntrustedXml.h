#pragma once

#include <string>
#include <xercesc/util/SecurityManager.hpp>

class BoundedDomParser;

// Sets a parser up for XML that comes from outside (request inputs, decrypted content, SOAP
// replies, time stamps) for as long as the object lives: no external DTD or external entity
// is loaded (a reference to one is a fatal parse error), no schema is fetched, and entity
// expansion is bounded by a security manager, in count and (through BoundedDomParser) in the
// characters the expansions produce. Internal DTD subsets and their internal general entities
// still work; parameter entities do not. A parse that ran out of memory is ended when the object
// goes (the parser's document released), so that the parser can be set back and let go. The
// parser must not parse after the object is gone unless set up again.
class UntrustedXml {
public:
    // More expansions make the parse fail; far above what signed documents use.
    static constexpr XMLSize_t entityExpansionLimit = 10000;
    // How the message of a document refused for its shape (too deep, or beyond what signatures
    // and encrypted data may make the signature library do) begins, before it names why.
    static constexpr const char* refusalLead = "The document was refused: ";

    explicit UntrustedXml(BoundedDomParser& parser);
    ~UntrustedXml();

    UntrustedXml(const UntrustedXml&) = delete;
    UntrustedXml& operator=(const UntrustedXml&) = delete;

    // Parses the document a URL names, read through the program's URL streams (their
    // limits apply) instead of the parser's own network access; the URL is its system id.
    void parseUrl(const std::string& url);

private:
    BoundedDomParser& parser;
    xercesc::SecurityManager security;
};
