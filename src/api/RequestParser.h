#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <set>
#include <string>

struct ApiRequest;
struct CertificateInfo;
struct ImageInfo;
struct PdfRequest;
struct SigningResult;
struct TextInfo;
struct TimestampRequest;
struct VisualRepresentation;
struct XmlRequest;

// Turns the JSON body of a signing request into a request record. Names of options,
// languages, stores and font styles become codes through the signing library's tables.
// Every rejection sets error -300 and a catalogue text in the failure record and returns
// -300; success returns 1. The first failure ends parsing; what was read before stays.
class RequestParser {
public:
    // The keys common to every request; on success also sets the process-wide request
    // language from the request.
    static int parseCommon(const QJsonObject& json, SigningResult& failure, ApiRequest& request);
    // The keys of one operation family, read after the common keys succeeded.
    static int parsePdfKeys(const QJsonObject& json, SigningResult& failure, PdfRequest& request);
    static int parseXmlKeys(const QJsonObject& json, SigningResult& failure, XmlRequest& request);
    static int parseTimestampKeys(const QJsonObject& json, SigningResult& failure, TimestampRequest& request);
    // A whole request of one family: the common keys, then the family's keys.
    static int parsePdfRequest(const QJsonObject& json, SigningResult& failure, PdfRequest& request);
    static int parseXmlRequest(const QJsonObject& json, SigningResult& failure, XmlRequest& request);
    static int parseTimestampRequest(const QJsonObject& json, SigningResult& failure, TimestampRequest& request);

    static int parseCertificateFilter(const QJsonObject& json, SigningResult& failure, CertificateInfo& info);
    static int parseVisualRepresentation(const QJsonObject& json, SigningResult& failure, VisualRepresentation& visual);
    static int parseImage(const QJsonObject& json, SigningResult& failure, ImageInfo& image);
    static int parseText(const QJsonObject& json, SigningResult& failure, TextInfo& text);

    // Rejects the first key of json outside allowed ("unknown field: %1 in %2").
    static int checkUnknownFields(const QJsonObject& json, const std::set<QString>& allowed, const QString& objectName,
                                  SigningResult& failure);

    // Conversions of JSON values used by every parser.
    static std::string text(const QJsonValue& value);         // non-strings give ""
    static std::int32_t coordinate(const QJsonValue& value);  // truncated toward zero
    static std::int32_t integer(const QJsonValue& value);     // integral numbers only, else 0

    // Sets -300 and the message in the failure record; returns -300.
    static int fail(SigningResult& failure, const QString& message);
    // Catalogue text of id (fallback given) with "%1" replaced by argument.
    static QString message(int id, const QString& fallback, const QString& argument = QString());
};
