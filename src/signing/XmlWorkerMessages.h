#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signing/CertificateInfo.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRecord.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

// One piece of work on an XML document from outside, as the service hands it to the XML
// process: the operation and its request. The first Base64 text of a request given as bytes
// travels apart, as a file in memory (XmlWorkerMessages::request leaves it out).
//
// ReadTimeStampAnswer reads the answer of a time-stamp service (its bytes the request's first text)
// and answers what the service needs of it in a message of its own (XmlWorkerTimeStamp).
struct XmlWorkerJob {
    enum class Operation : std::int32_t {
        VerifyXML = 1,
        VerifyXMLSignatures,
        Decrypt,
        VerifyTimestamp,
        ReadTimeStampAnswer
    };

    Operation operation = Operation::VerifyXML;
    // The service's current folder, against which the request's relative paths are read.
    std::string folder;
    // The values of the settings the process reads (WorkerSettings), which it reads no file for.
    std::vector<std::string> settings;
    XmlRequest xml;              // VerifyXML, VerifyXMLSignatures, Decrypt
    TimestampRequest timestamp;  // VerifyTimestamp, ReadTimeStampAnswer

    bool onTimestamp() const
    {
        return operation == Operation::VerifyTimestamp || operation == Operation::ReadTimeStampAnswer;
    }
    ApiRequest& common() { return onTimestamp() ? timestamp : static_cast<ApiRequest&>(xml); }
    const ApiRequest& common() const { return onTimestamp() ? timestamp : static_cast<const ApiRequest&>(xml); }
};

// What the process asks of the service while it works: whether the service holds the private key
// of a certificate (the service keeps it, the process gets a number for it), the decryption of an
// encrypted key with a key so held, and the user's choice of a certificate to decrypt with.
struct XmlWorkerQuestion {
    enum class Kind : std::int32_t {
        KeyFor = 1,
        Unwrap,
        ChooseCertificate,
        ReadFile,
        Download,
        DownloadCrl,
        // The NSS certificates the service holds private keys of (its databases' and tokens'):
        // the process opens no key database, so it cannot tell them itself.
        PersonalCertificates
    };

    Kind kind = Kind::KeyFor;
    CertificateInfo certificate;  // KeyFor: its thumbprint and store number
    std::int64_t key = -1;        // Unwrap: the number KeyFor gave
    std::string cipher;           // Unwrap: the encrypted key, its padding and OAEP parameters
    std::int32_t padding = 0;
    std::string hashUri;
    std::string mgfUri;
    std::string parameters;
    ApiRequest request;  // ChooseCertificate: the request the choice is for

    // ReadFile: a local file the work names (a document by path, a referenced file), which the
    // process may not open itself; absolute. Download: the URL whose content
    // the work needs (a referenced document), which the process may not connect to itself.
    // DownloadCrl: the URL of a CRL a revocation check needs, downloaded within milliseconds and
    // kept in the user's CA store (certStore 1) or the NSS database (certStore 3).
    std::string path;
    std::int64_t milliseconds = 0;
    // DownloadCrl: the chain under verification (DER, the end certificate first, then its
    // issuers) the URL is a distribution point of a certificate of: the service fetches nothing
    // for a chain that does not verify to a root it trusts, and takes only a CRL the issuer in it
    // signed.
    std::vector<std::string> chain;
    std::int32_t certStore = 1;
};

// The service's reply to a question: KeyFor's key number (-1: no private key) and the key's
// length in bytes, Unwrap's decrypted key, ChooseCertificate's chosen certificate,
// PersonalCertificates' certificates (each with its DER) and Download's content. ReadFile's file
// comes as a descriptor the service opened, beside the reply's frame (Platform::Worker::ask), never
// as content. A question the service will not answer has its reason in refusal.
struct XmlWorkerReply {
    bool done = false;
    std::string refusal;
    std::int64_t key = -1;
    std::int64_t keyLength = 0;
    std::string plain;
    std::vector<CertificateInfo> certificates;

    std::string content;  // Download
};

// What the process answers ReadTimeStampAnswer with once the time-stamp service's answer parsed as
// XML (an answer that does not parse, or work that came to a limit, is answered as any other
// request is).
struct XmlWorkerTimeStamp {
    // The authority's check: its signature verifies and chains to the ROOT stores, or not; a
    // negative value is minus the XAdES::Exception code the check threw.
    static constexpr std::int32_t authorityValid = 1;
    static constexpr std::int32_t authorityInvalid = 0;

    // Why the response lacks a part it must have; empty when it is complete. An incomplete
    // response has only its signatures below.
    std::string incomplete;
    // "status:statusText" of the response's StatusInfo.
    std::string status;
    bool granted = false;
    // The response's TimeStampInfo: granted responses only.
    TimestampRecord info;
    // Granted responses only: authorityValid, authorityInvalid or minus an exception's code.
    std::int32_t authority = authorityInvalid;
    // The TimeStampInfo the authority's signature signs: with authorityValid only.
    TimestampRecord signedInfo;
    // The first ds:Signature in the response, and the one that is a child of its root, as text;
    // empty where there is none.
    std::string signature;
    std::string rootSignature;
};

// Each message is a string of length-prefixed fields. A question and an answer start with their
// kind, so that the service tells them apart; everything the process sends is read with every
// length checked against what is left.
class XmlWorkerMessages {
public:
    static std::string request(const XmlWorkerJob& job, bool firstBytesApart);
    static bool readRequest(const std::string& message, XmlWorkerJob& job, bool& firstBytesApart);

    // The result, and the request's certificate filters after the work (a decryption's key search
    // sets them to the certificate it used). isAnswer is true for either form of answer.
    static std::string answer(const SigningResult& result, const std::vector<CertificateInfo>& certificates,
                              bool memoryLimitReached);
    static bool isAnswer(const std::string& message);
    static bool readAnswer(const std::string& message, SigningResult& result,
                           std::vector<CertificateInfo>& certificates, bool& memoryLimitReached);

    // The answer to ReadTimeStampAnswer in its own form; readTimeStampAnswer refuses any other
    // message, and fields that contradict each other (a TimeStampInfo or an authority's check
    // for a response that was not granted, a signed TimeStampInfo without a valid signature).
    static std::string timeStampAnswer(const XmlWorkerTimeStamp& stamp);
    static bool isTimeStampAnswer(const std::string& message);
    static bool readTimeStampAnswer(const std::string& message, XmlWorkerTimeStamp& stamp);

    static std::string question(const XmlWorkerQuestion& question);
    static bool readQuestion(const std::string& message, XmlWorkerQuestion& question);
    static std::string reply(const XmlWorkerReply& reply);
    static bool readReply(const std::string& message, XmlWorkerReply& reply);
};
