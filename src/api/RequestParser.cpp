/*
 * Reads signing requests from JSON into records. A whole request takes two passes over the same
 * object: parseCommon fetches its keys by name in a fixed order, then a family pass walks the keys
 * and picks out its own. That pass skips names it does not know, since the common keys lie in the
 * same object, while the parsers of nested objects reject them. Values go through text, coordinate
 * or integer, which turn a wrong type into an empty or zero value instead of failing.
 */
#include "api/RequestParser.h"

#include <QJsonArray>
#include <cmath>
#include <limits>

#include "base/GuiTexts.h"
#include "base/Translator.h"
#include "signing/NameTables.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

namespace {

QString qtext(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

bool lookup(const NameTable& table, const std::string& name, std::int32_t& code)
{
    const auto it = table.find(name);
    if (it == table.end())
        return false;
    code = it->second;
    return true;
}

// Adds one entry per element after whatever out already holds. An element that is not a string is
// kept as an empty entry, so positions still match the array: ["a", 5, "b"] adds "a", "" and "b".
void appendTexts(const QJsonArray& array, std::vector<std::string>& out)
{
    for (const QJsonValue& element : array)
        out.push_back(RequestParser::text(element));
}

}  // namespace

std::string RequestParser::text(const QJsonValue& value)
{
    if (!value.isString())
        return {};
    const QByteArray utf8 = value.toString().toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// A value that is too large keeps its direction: 12.9 gives 12, -3.7 gives -3 and 3000000000 gives
// 2147483647. Anything but a JSON number gives 0.
std::int32_t RequestParser::coordinate(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = std::trunc(value.toDouble());
    // Values beyond the 32-bit range are clamped rather than converted with undefined results.
    if (d >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (d <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}

// Unlike coordinate, this neither rounds nor clamps: 12.0 gives 12, but 12.5 and 3000000000 both
// give 0. A caller therefore cannot tell a rejected value from a real 0.
std::int32_t RequestParser::integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range test must come before the cast, which is undefined for a double that does not fit.
    if (std::trunc(d) != d || d > double(std::numeric_limits<std::int32_t>::max()) ||
        d < double(std::numeric_limits<std::int32_t>::min()))
        return 0;
    return static_cast<std::int32_t>(d);
}

int RequestParser::fail(SigningResult& failure, const QString& message)
{
    const QByteArray utf8 = message.toUtf8();
    failure.error = -300;
    failure.errorMessage.assign(utf8.constData(), size_t(utf8.size()));
    return -300;
}

// The placeholder is filled after translation, so a translated text may put %1 anywhere, or more
// than once. With the default argument a %1 would simply vanish.
QString RequestParser::message(int id, const QString& fallback, const QString& argument)
{
    QString textOf = Translator::translate(id, fallback);
    textOf.replace(QLatin1String("%1"), argument);
    return textOf;
}

// The steps run in the numbered order and the first rejection wins, so a request with a bad
// contentType and a bad option reports the contentType. The request language is set only at the
// end, so rejections in here are worded before this request's own language takes effect.
int RequestParser::parseCommon(const QJsonObject& json, SigningResult& failure, ApiRequest& request)
{
    // 1. Where the inputs come from; only the array it names is read.
    const std::string contentType = text(json.value("contentType"));
    // A missing or non-string contentType arrives as an empty name and ends in the last branch.
    if (contentType == "files") {
        request.contentType = ApiRequest::Files;
        const QJsonValue files = json.value("files");
        if (!files.isArray())
            return fail(failure, message(328, "Files array is empty or undefined."));
        appendTexts(files.toArray(), request.files);
    } else if (contentType == "bytes") {
        request.contentType = ApiRequest::Bytes;
        const QJsonValue bytes = json.value("bytes");
        if (!bytes.isArray())
            return fail(failure, message(329, "Bytes array is empty or undefined."));
        appendTexts(bytes.toArray(), request.bytes);
    } else {
        return fail(failure, message(330, "Unknown contentType: %1", qtext(contentType)));
    }

    // 2. Options by name.
    const QJsonValue options = json.value("options");
    // Any value other than an array, also a missing one, leaves the options as they were.
    if (options.isArray()) {
        for (const QJsonValue& element : options.toArray()) {
            const std::string name = text(element);
            std::int32_t code = 0;
            if (!lookup(optionTable(), name, code))
                return fail(failure, message(332, "Unknown option: %1", qtext(name)));
            request.options.insert(code);
        }
    }

    // 3. Language: the GUI language when the request names none.
    const QJsonValue lang = json.value("lang");
    // Only an absent or null lang falls back. Another non-string value, such as 7, becomes the
    // empty name and goes to the table.
    if (lang.isUndefined() || lang.isNull()) {
        request.language = guiLanguage();
    } else {
        const std::string name = text(lang);
        std::int32_t code = 0;
        if (!lookup(languageTable(), name, code))
            return fail(failure, message(333, "Unknown language: %1", qtext(name)));
        request.language = code;
    }

    // 4. Certificate filters.
    const QJsonValue certificates = json.value("certificates");
    if (certificates.isArray()) {
        for (const QJsonValue& element : certificates.toArray()) {
            CertificateInfo filter;
            // The nested parser has already written the failure record; a second call to fail here
            // would overwrite its more exact message.
            if (parseCertificateFilter(element.toObject(), failure, filter) != 1)
                return -300;
            request.certificates.push_back(filter);
        }
    }

    // 5. Signature identifiers.
    const QJsonValue sigId = json.value("sigId");
    // Stricter than the lists below: null or no value is accepted, but anything else that is not
    // an array is an error, whereas CAs and saveFileNames ignore it.
    if (!sigId.isUndefined() && !sigId.isNull()) {
        if (!sigId.isArray())
            return fail(failure, message(334, "sigId must be an array."));
        appendTexts(sigId.toArray(), request.sigId);
    }

    // 6., 7. Optional lists.
    const QJsonValue cas = json.value("CAs");
    if (cas.isArray())
        appendTexts(cas.toArray(), request.CAs);
    const QJsonValue saveFileNames = json.value("saveFileNames");
    if (saveFileNames.isArray())
        appendTexts(saveFileNames.toArray(), request.saveFileNames);

    // 8. Text shown with the certificate choice.
    const QJsonValue displayMessage = json.value("displayMessage");
    if (displayMessage.isString())
        request.displayMessage = text(displayMessage);

    // The rest of this request's texts are in its own language.
    currentLanguage = guiLanguageCode(request.language);
    return 1;
}

// QJsonObject iterates in ascending key order, not in the order the request was written. So
// certHash is handled before certHashB64, and of two unknown keys the one that sorts first is
// reported.
int RequestParser::parseCertificateFilter(const QJsonObject& json, SigningResult& failure, CertificateInfo& info)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == "certHash") {
            info.certHash = text(value);
        } else if (key == "certHashB64") {
            info.setHashFromBase64(text(value));
        } else if (key == "serialNumber") {
            info.serialNumber = text(value);
        } else if (key == "subject") {
            info.subject = text(value);
        } else if (key == "subjectDN") {
            info.subjectDN = text(value);
        } else if (key == "issuer") {
            info.issuer = text(value);
        } else if (key == "issuerDN") {
            info.issuerDN = text(value);
        } else if (key == "status") {
            info.status = text(value);
        } else if (key == "error") {
            info.error = static_cast<std::int16_t>(integer(value));
        } else if (key == "certStore") {
            const std::string name = text(value);
            // An empty or non-string store name keeps the value info came with; only a non-empty
            // name must be in the table. lookup writes straight into certStore, and only on a hit.
            if (!name.empty() && !lookup(storeTable(), name, info.certStore))
                return fail(failure, QStringLiteral("Unknown cert store: %1").replace("%1", qtext(name)));
        } else if (key == "certificate") {
            info.certificate = text(value);
        } else {
            return fail(failure, message(323, "unknown field in certificate object: %1", key));
        }
    }
    return 1;
}

// Absent keys leave the record's own values in place, while a present key with a wrong type
// overwrites them with an empty text or 0.
int RequestParser::parseImage(const QJsonObject& json, SigningResult& failure, ImageInfo& image)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        if (key == "image")
            image.image = text(it.value());
        else if (key == "posX")
            image.posX = coordinate(it.value());
        else if (key == "posY")
            image.posY = coordinate(it.value());
        else if (key == "scaleX")
            image.scaleX = coordinate(it.value());
        else if (key == "scaleY")
            image.scaleY = coordinate(it.value());
        else
            return fail(failure, message(324, "Unknown field in Image object: %1", key));
    }
    return 1;
}

int RequestParser::parseText(const QJsonObject& json, SigningResult& failure, TextInfo& textInfo)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == "text") {
            textInfo.text = text(value);
        } else if (key == "posX") {
            textInfo.posX = coordinate(value);
        } else if (key == "posY") {
            textInfo.posY = coordinate(value);
        } else if (key == "fontSize") {
            textInfo.fontSize = integer(value);
        } else if (key == "fontFace") {
            textInfo.fontFace = text(value);
        } else if (key == "fontFlags" && value.isArray()) {
            // The array test is part of the branch condition, so fontFlags with another type falls
            // to the last branch and is reported as an unknown field.
            for (const QJsonValue& element : value.toArray()) {
                const std::string name = text(element);
                std::int32_t code = 0;
                if (!lookup(fontTable(), name, code))
                    return fail(failure, message(325, "Unknown font flag: %1", qtext(name)));
                textInfo.fontFlags.insert(code);
            }
        } else {
            return fail(failure, message(326, "Unknown field in Text object: %1", key));
        }
    }
    return 1;
}

// Images and texts are built in local records and added only once complete, so a failing element
// does not reach its list, though those before it do.
int RequestParser::parseVisualRepresentation(const QJsonObject& json, SigningResult& failure,
                                             VisualRepresentation& visual)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == "page") {
            visual.page = integer(value);
            // integer gives 0 for a fraction or a non-number, so "3", 2.5 and 0 all select page 1.
            // Negative pages pass through: -1 stays -1.
            if (visual.page == 0)
                visual.page = 1;
        } else if (key == "posX") {
            visual.posX = coordinate(value);
        } else if (key == "posY") {
            visual.posY = coordinate(value);
        } else if (key == "height") {
            visual.height = coordinate(value);
        } else if (key == "width") {
            visual.width = coordinate(value);
        } else if (key == "rgb") {
            visual.rgb = integer(value);
        } else if (key == "images" && value.isArray()) {
            for (const QJsonValue& element : value.toArray()) {
                ImageInfo image;
                if (parseImage(element.toObject(), failure, image) != 1)
                    return -300;
                visual.images.push_back(image);
            }
        } else if (key == "texts" && value.isArray()) {
            for (const QJsonValue& element : value.toArray()) {
                TextInfo textInfo;
                if (parseText(element.toObject(), failure, textInfo) != 1)
                    return -300;
                visual.texts.push_back(textInfo);
            }
        } else {
            return fail(failure, message(327, "Unknown field in VisualRep object: %1", key));
        }
    }
    return 1;
}

// The family keys are read only after parseCommon returned 1, so a common failure is reported
// first, and the family's own messages come after the request's language has been set.
int RequestParser::parsePdfRequest(const QJsonObject& json, SigningResult& failure, PdfRequest& request)
{
    const int rc = parseCommon(json, failure, request);
    return rc == 1 ? parsePdfKeys(json, failure, request) : rc;
}

int RequestParser::parseXmlRequest(const QJsonObject& json, SigningResult& failure, XmlRequest& request)
{
    const int rc = parseCommon(json, failure, request);
    return rc == 1 ? parseXmlKeys(json, failure, request) : rc;
}

int RequestParser::parseTimestampRequest(const QJsonObject& json, SigningResult& failure, TimestampRequest& request)
{
    const int rc = parseCommon(json, failure, request);
    return rc == 1 ? parseTimestampKeys(json, failure, request) : rc;
}

// No branch rejects an unknown key, because contentType, options and the other common keys also
// come by here. Failures arise only from visual and visuals.
int RequestParser::parsePdfKeys(const QJsonObject& json, SigningResult& failure, PdfRequest& request)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == "reason") {
            request.reason = text(value);
        } else if (key == "location") {
            request.location = text(value);
        } else if (key == "contact") {
            request.contact = text(value);
        } else if (key == "TSAServer") {
            request.TSAServer = text(value);
        } else if (key == "visual") {
            // A single visual is one more entry in the same list. Since "visual" sorts before
            // "visuals", it comes first when a request has both.
            VisualRepresentation visual;
            if (parseVisualRepresentation(value.toObject(), failure, visual) != 1)
                return -300;
            request.visuals.push_back(visual);
        } else if (key == "visuals") {
            if (!value.isArray())
                return fail(failure, message(339, "Visuals property must be an array."));
            for (const QJsonValue& element : value.toArray()) {
                VisualRepresentation visual;
                if (parseVisualRepresentation(element.toObject(), failure, visual) != 1)
                    return -300;
                request.visuals.push_back(visual);
            }
        }
    }
    return 1;
}

int RequestParser::parseXmlKeys(const QJsonObject& json, SigningResult& failure, XmlRequest& request)
{
    struct ListKey {
        const char* name;
        int messageId;
        const char* fallback;
        std::vector<std::string> XmlRequest::*field;
    };
    // Each row ties a key to its message and to the member of XmlRequest that takes the list, so a
    // further list key of this kind needs only a new row.
    static const ListKey lists[] = {
        {"URIId", 341, "URIId must be an array: %1", &XmlRequest::URIId},
        {"xmlNodePaths", 342, "xmlNodePaths must be an array: %1", &XmlRequest::xmlNodePaths},
        {"sigPlacementPaths", 343, "sigPlacementPaths must be an array: %1", &XmlRequest::sigPlacementPaths},
        {"references", 344, "references must be an array: %1", &XmlRequest::references},
    };
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == "IdAttributeName") {
            request.IdAttributeName = text(value);
            continue;
        }
        if (key == "hmacPassword") {
            request.hmacPassword = text(value);
            continue;
        }
        // The two text keys above have already moved on to the next key. Here continue only moves
        // to the next row, and a key that no row names is ignored.
        for (const ListKey& list : lists) {
            if (key != QLatin1String(list.name))
                continue;
            // Null counts as a wrong type here, unlike for sigId among the common keys.
            if (!value.isArray())
                return fail(failure, message(list.messageId, list.fallback, key));
            appendTexts(value.toArray(), request.*(list.field));
        }
    }
    return 1;
}

// Has no failing path: a wrong type becomes an empty text and other keys are skipped.
int RequestParser::parseTimestampKeys(const QJsonObject& json, SigningResult& failure, TimestampRequest& request)
{
    (void)failure;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        if (key == "TSPFile")
            request.TSPFile = text(it.value());
        else if (key == "TSAServer")
            request.TSAServer = text(it.value());
        else if (key == "prefix")
            request.prefix = text(it.value());
    }
    return 1;
}

int RequestParser::checkUnknownFields(const QJsonObject& json, const std::set<QString>& allowed,
                                      const QString& objectName, SigningResult& failure)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        // Keys come in ascending order, so with "b" and "a" both unknown, "a" is named. The
        // two-value form of arg fills both placeholders in one pass, so a key that itself contains
        // %2 is shown as it is.
        if (allowed.count(it.key()) == 0)
            return fail(failure, QStringLiteral("unknown field: %1 in %2").arg(it.key(), objectName));
    }
    return 1;
}
