#pragma once

// Namespace URIs the XML engine writes and reads.
namespace XmlNames {

constexpr const char* dsig = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* xmlns = "http://www.w3.org/2000/xmlns/";
constexpr const char* xades132 = "http://uri.etsi.org/01903/v1.3.2#";
constexpr const char* xades111 = "http://uri.etsi.org/01903/v1.1.1#";
// The XML time-stamp protocol (requests, responses, TimeStampInfo); prefix "ts".
constexpr const char* timeStampProtocol = "http://www.entrust.com/schemas/timestamp-protocol-20020207";
// The element that carries a time-stamp request in the SOAP body; prefix "tsa".
constexpr const char* timeStampService = "urn:Entrust-TSA";

}  // namespace XmlNames
