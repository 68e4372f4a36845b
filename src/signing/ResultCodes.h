#pragma once

// Result codes and fixed texts that the signing library reports in a result's error and
// errorMessage. Code 1 is success; 0 and every negative code are failures.
namespace ResultCode {

constexpr int Success = 1;
constexpr int Failed = 0;  // generic failure (engine exceptions, sign-by-hash without bytes)
constexpr int Error = -1;  // RFC 3161 client, sign by hash, missing signed output
constexpr int NoCertificateChosen = -3;
constexpr int NoPrivateKey = -4;
constexpr int DomError = -6;
constexpr int XmlParseError = -7;
constexpr int XmlParseError2 = -8;
constexpr int SignatureNodeNotFound = -9;
constexpr int VerifyException = -10;
constexpr int SignatureInvalid = -12;
constexpr int CertificateNotCreated = -14;
constexpr int CertificateNotTimeValid = -16;
constexpr int UntrustedChain = -22;
constexpr int CertificateNotFound = -27;
constexpr int CertificateRevoked = -30;
constexpr int RevocationUnknown = -31;
constexpr int HmacPasswordMissing = -43;
constexpr int TimestampStatus = -44;
constexpr int DetachedRequired = -46;
constexpr int EncryptionError = -50;
constexpr int NotEncrypted = -53;
constexpr int DigestMethodNotSupported = -54;
constexpr int DigestMismatch = -55;
constexpr int NonceMismatch = -58;
constexpr int EmptyIdList = -60;
constexpr int ReferencesMismatch = -61;
constexpr int SignHashFirst = -62;  // -62 .. -69: hash-only detached signatures
constexpr int SignHashLast = -69;
constexpr int InvalidNodePath = -71;
constexpr int NoInputReceived = -99;
constexpr int NoFilesSpecified = -102;
constexpr int SaveFailed = -103;
constexpr int SignatureFieldNotLoaded = -108;
constexpr int UnsupportedHash = -118;
constexpr int ExternalReferenceRefused = -161;    // verification: a reference reads outside the document
constexpr int TransformRefused = -162;            // verification: XSLT, or XPath in another than the enveloped forms
constexpr int DuplicateId = -163;                 // verification: two elements carry one Id
constexpr int SigningCertificateMismatch = -164;  // XAdES signed properties name another certificate
constexpr int DocumentTooLarge = -165;            // above signing/maxVerifiedDocumentSize
constexpr int WeakDigest = -166;                  // a PDF signature over an MD5 digest
constexpr int TsaError = -204;
constexpr int BatchRejected = -300;

}  // namespace ResultCode

// Numbers of the library's texts in the message catalogue (English wording in comments).
namespace CatalogueText {

constexpr int RevocationUnknown = 103;   // "Revocation status is unknown or certificate revocation was checked offline"
constexpr int UntrustedRoot = 104;       // "The certificate or certificate chain is based on an untrusted root"
constexpr int CertificateRevoked = 105;  // "Certificate has been revoked"
constexpr int NoCertificateChosen = 110;       // "User did not choose certificate"
constexpr int SignatureNodeNotFound = 114;     // "Could not find <Signature> node"
constexpr int CertificateNotCreated = 116;     // "A new certificate could not be created"
constexpr int HmacPasswordMissing = 117;       // "HMAC password is missing"
constexpr int NotEncrypted = 120;              // "File was not encrypted"
constexpr int NoPrivateKey = 121;              // "Can't acquire private key of certificate"
constexpr int DigestMethodNotSupported = 122;  // "Digest method not supported"
constexpr int DigestMismatch = 123;            // "Digests doesn't match"
constexpr int NonceMismatch = 124;             // "Nonce doesn't match"
constexpr int NotTimeValid = 140;              // "Certificate is not time valid"
constexpr int CertificateNotFound = 150;       // "The ROOT store could not be opened"
constexpr int SignHashFirst = 181;             // 181 .. 188: "SignHash: ..." texts
constexpr int SignHashLast = 188;

}  // namespace CatalogueText

// Literal failure texts of the library's entry points and engines.
namespace ResultText {

constexpr const char* NoFilesReceived = "Signing of files requested, but no files received.";
constexpr const char* NoBytesReceived = "Signing of bytes requested, but no data received.";
// The batch texts carry two blanks after the colon.
constexpr const char* BatchPdfSizes =
    "For batch operations, all arrays must be empty or same size as number of input files/bytes:  sigId, visuals, "
    "saveFileNames";
constexpr const char* BatchXmlSizes =
    "For batch operations, all arrays must be empty or same size as number of input files/bytes:  references, URIId, "
    "sigId, xmlNodePaths, sigPlacementPaths";
constexpr const char* BatchEmpty = "Empty input files/bytes array!";
constexpr const char* SignatureInvalid = "Signature INVALID";
constexpr const char* SignatureFieldNotLoaded = "Failed to load PDF Signature field";
constexpr const char* ReferencesMismatch =
    "VAXEL_OPTION_URI_FROM_REFERENCES is set and references property is empty or different size than files.";
constexpr const char* NoFilesSpecified = "Input type is files, but no files specified.";
constexpr const char* DetachedRequired = "External non-xml file must be signed with detached signature.";
constexpr const char* EmptyIdList = "The list of IDs of elements to be signed is empty";
constexpr const char* HashSizeMismatch = "Requested and calculated hash size doesnt match.";
constexpr const char* DuplicateId = "The document carries the same Id on more than one element";
constexpr const char* SigningCertificateMismatch =
    "The signed properties name another certificate than the one that verified the signature";
constexpr const char* DocumentTooLarge = "The document is larger than the configured verification limit";
constexpr const char* WeakDigest = "The signature uses the MD5 digest, which is not accepted";
// XML signing with a DSA key of another size (-6, as the library's own failure was).
constexpr const char* DsaQTooLong = "XML signatures take DSA keys with a 160-bit Q only";
// Every decryption failure after the key was found: the details go to the log only, so that
// answers cannot tell tampered ciphertexts apart.
constexpr const char* DecryptionFailed = "The document could not be decrypted";

}  // namespace ResultText
