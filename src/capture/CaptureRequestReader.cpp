/*
 * Turns the JSON bodies of capture, view-and-sign and print requests into records, driven by
 * tables that map each key to a reader. One generic loop walks an object and calls the readers,
 * which store into the record or leave a failure in the shared result. A configuration is filled
 * from INI defaults first and then overwritten by the request, after which its cross-field rules
 * are checked and its pictures written. Entry counts are limited before the records are built, and
 * the pictures of a request draw on one common budget.
 */
#include "capture/CaptureRequestReader.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "api/VarNookController.h"
#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "capture/LongJsonTexts.h"
#include "records/CaptureNames.h"
#include "records/CaptureResult.h"
#include "records/Configuration.h"
#include "records/PdfConfiguration.h"
#include "records/PrintPdfConfiguration.h"
#include "signpad/ImageConverter.h"
#include "signpad/PictureBudget.h"

namespace {

constexpr int levelWarning = 1;

// The parsing functions return one of these two codes. Callers compare with read, and the details
// of a failure are in the CaptureResult.
constexpr int failed = errorValue(CaptureErrorCode::UnreadableRequest);
constexpr int read = 1;

// What the reader of one key found.
enum class KeyOutcome {
    Read,
    Failed,    // the result holds the failure
    Unlisted,  // the value makes the key one the object does not take
};

// A reader gets the JSON value, the record to store into and the result for a failure message. It
// must fill the result before it returns Failed, because readKeys() adds nothing in that case.
template <typename Record>
using KeyReader = std::function<KeyOutcome(const QJsonValue&, Record&, CaptureResult&)>;
template <typename Record>
using KeyTable = std::map<QString, KeyReader<Record>>;

// The message of a key an object does not take; number 0: a text outside the catalogue.
struct UnlistedKeyText {
    int number;
    const char* text;
};

// Records the failure and returns its code, so a caller can report and leave in one statement.
int fail(CaptureResult& result, const QString& message)
{
    result.error = failed;
    result.errorMessage = message.toStdString();
    return failed;
}

// A numbered text in the thread's catalogue language, the built-in text where it has none.
QString catalogueText(int number, const char* builtIn, const QString& value)
{
    // The value goes in after the translation, so a catalogue text needs its own %1 to show it.
    // Number 0 bypasses the translator.
    const QString text = number != 0 ? Translator::translate(number, QString::fromUtf8(builtIn)) : builtIn;
    return text.arg(value);
}

// The same as fail(), for use inside a key reader, which returns an outcome instead of a code.
KeyOutcome failWith(CaptureResult& result, int number, const char* builtIn, const QString& value)
{
    fail(result, catalogueText(number, builtIn, value));
    return KeyOutcome::Failed;
}

KeyOutcome outcomeOf(int code)
{
    return code == read ? KeyOutcome::Read : KeyOutcome::Failed;
}

// Visits the keys in ascending name order (the order the object keeps them in); the first
// failure ends the visit. strict: a key without reader fails with that text; else it is skipped.
template <typename Record>
int readKeys(const QJsonObject& object, Record& record, CaptureResult& result, const KeyTable<Record>& table,
             const UnlistedKeyText* strict)
{
    // Because of the name order, a reader cannot rely on keys that sort after its own: "buttons"
    // is read before "signingType". Rules that join several keys belong after this loop. Keys read
    // before a failure stay in the record.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto reader = table.find(it.key());
        const KeyOutcome outcome =
            reader == table.end() ? KeyOutcome::Unlisted : reader->second(it.value(), record, result);
        if (outcome == KeyOutcome::Failed)
            return failed;
        // A value of the wrong shape can end here as well as an unknown name: "buttons": 5 is
        // reported as an unknown field "buttons". Without strict, both cases are passed over.
        if (outcome == KeyOutcome::Unlisted && strict != nullptr)
            return fail(result, catalogueText(strict->number, strict->text, it.key()));
    }
    return read;
}

// The object of a parsed body (empty for another document), or the parser's failure.
int objectOf(const QJsonDocument& document, const QJsonParseError& error, QJsonObject& object, CaptureResult& result)
{
    // A well-formed body that is an array passes as an empty object; in parseConfiguration() the
    // check of the required fields then rejects it.
    if (error.error != QJsonParseError::NoError)
        return fail(result, error.errorString());
    object = document.object();
    return read;
}

// Values by their JSON type only; texts as the body holds them (LongJsonTexts).
std::string textOf(const QJsonValue& value)
{
    return value.isString() ? LongJsonTexts::utf8(value) : std::string();
}

// A number sent as text, such as "12", is not converted and gives 0.
double numberOf(const QJsonValue& value)
{
    return value.isDouble() ? value.toDouble() : 0.0;
}

std::int32_t integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Fractions and numbers outside 32 bits give 0 and are neither rounded nor clamped: 2.5 and
    // 3000000000 both become 0. The range must be tested before the cast, which is undefined for a
    // double that does not fit.
    if (number != std::trunc(number) || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(number);
}

// A number truncated toward zero to 64 bits, of which the low 32 remain: both -1 and
// 4294967295 give all bits set. A number beyond 64 bits gives 0.
std::int32_t colourBitsOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // The limits are tested before the conversion to 64 bits, since casting a double outside that
    // range is undefined.
    if (!(number > -limit && number < limit))
        return 0;
    // Going through unsigned types drops the upper 32 bits: 4278190335 is 0xFF0000FF and comes out
    // as -16776961, the same bits read as a signed number.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::int64_t(number))));
}

std::int32_t statusOf(const QJsonValue& value)
{
    // Values outside 0 to 2 fall back to 0, so a status of 3 reads like a missing one.
    const std::int32_t status = integerOf(value);
    return status < 0 || status > 2 ? 0 : status;
}

// INI text of a viewer window value: "80%" is the fraction 0.8, other text a number, and text
// that is no number 0.
double windowValue(const QVariant& value)
{
    QString text = value.toString().trimmed();
    const bool percent = text.endsWith(QLatin1Char('%'));
    if (percent)
        text.chop(1);
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok)
        return 0.0;
    // Fractions and plain numbers share one double, so "100%" and "1" both give 1.0, while "640"
    // stays 640 and "-1" stays -1.
    return percent ? number / 100.0 : number;
}

// INI text of a colour: hexadecimal, "0x" allowed; text that is no such number 0.
std::uint32_t hexColourValue(const QVariant& value)
{
    // The default "0x0064FF64" loses its prefix and gives 6618980. Digits that exceed 32 bits fail
    // the conversion and give 0.
    QString text = value.toString().trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    bool ok = false;
    const std::uint32_t colour = text.toUInt(&ok, 16);
    return ok ? colour : 0;
}

// The entries of every array in value, nested ones included; counting stops once it passes
// limit, so a body of millions of entries costs no more than limit steps.
qint64 arrayEntries(const QJsonValue& value, qint64 limit)
{
    qint64 count = 0;
    // An explicit list of open values replaces recursion, so deep nesting in the body does not use
    // up the call stack.
    std::vector<QJsonValue> pending{value};
    while (!pending.empty() && count <= limit) {
        const QJsonValue next = std::move(pending.back());
        pending.pop_back();
        const auto visit = [&pending](const QJsonValue& inner) {
            // Plain values hold no further entries, so they are left out of the list.
            if (inner.isArray() || inner.isObject())
                pending.push_back(inner);
        };
        if (next.isArray()) {
            const QJsonArray array = next.toArray();
            // An array's size is added before its elements are visited, so one oversized array
            // ends the count without a walk through it. {"buttons": [{"a": [1, 2]}, {}]} counts 2
            // + 2 = 4; object keys add nothing.
            count += array.size();
            if (count > limit)
                break;
            for (const QJsonValue& element : array)
                visit(element);
        } else if (next.isObject()) {
            const QJsonObject object = next.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                visit(it.value());
        }
    }
    return count;
}

// A view-and-sign body shows something: a PDF document of its own or in "documents", or a
// page picture. Without one the viewer would open empty and wait for nobody. (A long text's
// marker is not empty, and neither is its text.)
bool holdsDocument(const QJsonObject& object)
{
    // Works on the JSON object, not on the filled record. toString() gives an empty text for a
    // value that is not a string, so "pdfDocument": 5 does not count as a document.
    if (!object.value(QStringLiteral("pdfDocument")).toString().isEmpty())
        return true;
    const QJsonArray documents = object.value(QStringLiteral("documents")).toArray();
    for (const QJsonValue& document : documents) {
        if (!document.toObject().value(QStringLiteral("pdfDocument")).toString().isEmpty())
            return true;
    }
    const QJsonArray pages = object.value(QStringLiteral("pdfPages")).toArray();
    for (const QJsonValue& page : pages) {
        if (!page.toObject().value(QStringLiteral("image")).toString().isEmpty())
            return true;
    }
    return false;
}

// Reads every element of an array as an object of Element and appends it.
template <typename Element, typename Parse>
KeyOutcome readArray(const QJsonValue& value, std::vector<Element>& into, CaptureResult& result, Parse parse,
                     KeyOutcome notAnArray)
{
    // The caller decides what a value of another type means: Unlisted makes a strict object reject
    // the key, Read leaves the list as it is and carries on.
    if (!value.isArray())
        return notAnArray;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        Element record;
        // An element that is not an object is read as an empty one, so it still adds a record with
        // its initial values.
        const int code = parse(element.toObject(), record, result);
        // The record is appended before the code is tested, so on a failure the list ends with the
        // partly read element.
        into.push_back(std::move(record));
        if (code != read)
            return KeyOutcome::Failed;
    }
    return KeyOutcome::Read;
}

// Named options; some names take back others before they go in.
KeyOutcome readOptions(const QJsonValue& value, Configuration& configuration, CaptureResult& result)
{
    // A value that is not an array is ignored here, unlike "buttons" and "textFields", where it is
    // an error.
    if (!value.isArray())
        return KeyOutcome::Read;
    const QJsonArray names = value.toArray();
    for (const QJsonValue& name : names) {
        const QString text = LongJsonTexts::text(name);
        const auto code = CaptureNames::lookup(CaptureNames::optionCodes(), text);
        if (!code)
            return failWith(result, 332, "Unknown option: %1", text);
        // Names act in array order on a set that already holds the INI options. A name therefore
        // takes back what the INI file or an earlier name put in, but not what a later name adds.
        switch (*code) {
            case OptionCode::LQ_DONT_USE_INERTIA:
                configuration.eraseOption(OptionCode::LQ_USE_INERTIA);
                break;
            case OptionCode::LQ_CONSTRAINEDMODE:
                configuration.eraseOption(OptionCode::LQ_FREEMODE);
                configuration.eraseOption(OptionCode::LQ_FREEMODEMARKED);
                break;
            case OptionCode::LQ_SMOOTH_SCROLL_OFF:
                configuration.eraseOption(OptionCode::LQ_SMOOTH_SCROLL);
                break;
            default:
                break;
        }
        configuration.insertOption(*code);
    }
    return KeyOutcome::Read;
}

// The pointer to member lets one function serve the image fields of different records. A value
// that is not an object is read as an empty one and leaves the image unchanged; a failure message
// comes from parseImage().
template <typename Record>
KeyReader<Record> imageKey(Image Record::*member)
{
    return [member](const QJsonValue& v, Record& r, CaptureResult& result) {
        return outcomeOf(CaptureRequestReader::parseImage(v.toObject(), r.*member, result));
    };
}

template <typename Record>
KeyReader<Record> rectangleKey(Rectangle Record::*member)
{
    return [member](const QJsonValue& v, Record& r, CaptureResult& result) {
        return outcomeOf(CaptureRequestReader::parseRectangle(v.toObject(), r.*member, result));
    };
}

// A value converted by its JSON type; such a key never fails.
template <typename Record, typename Field>
KeyReader<Record> valueKey(Field Record::*member, Field (*convert)(const QJsonValue&))
{
    // The converters return 0 or an empty value for a wrong JSON type, so there is no failure to
    // report and the result parameter goes unused.
    return [member, convert](const QJsonValue& v, Record& r, CaptureResult&) {
        r.*member = convert(v);
        return KeyOutcome::Read;
    };
}

// The member's type selects between this overload and the one for PictureText, so the key tables
// can write textKey() for both kinds of field.
template <typename Record>
KeyReader<Record> textKey(std::string Record::*member)
{
    return valueKey(member, &textOf);
}

PictureText pictureTextOf(const QJsonValue& value)
{
    return value.isString() ? LongJsonTexts::picture(value) : PictureText();
}

template <typename Record>
KeyReader<Record> textKey(PictureText Record::*member)
{
    return valueKey(member, &pictureTextOf);
}

template <typename Record>
KeyReader<Record> numberKey(double Record::*member)
{
    return valueKey(member, &numberOf);
}

template <typename Record>
KeyReader<Record> integerKey(std::int32_t Record::*member)
{
    return valueKey(member, &integerOf);
}

template <typename Record>
KeyReader<Record> statusKey(std::int32_t Record::*member)
{
    return valueKey(member, &statusOf);
}

// A name of table, or a failure with the numbered text naming the value.
template <typename Record>
KeyReader<Record> nameKey(std::int32_t Record::*member, const NameTable& (*table)(), int number, const char* builtIn)
{
    // The name table is fetched when a key is read, not when the reader is built. builtIn is
    // captured as a bare pointer, so it must outlive the reader, as a string literal does.
    return [=](const QJsonValue& v, Record& r, CaptureResult& result) {
        const QString text = LongJsonTexts::text(v);
        const auto code = CaptureNames::lookup(table(), text);
        // The member is assigned after a successful lookup, so an unknown name leaves the field's
        // earlier value in place.
        if (!code)
            return failWith(result, number, builtIn, text);
        r.*member = *code;
        return KeyOutcome::Read;
    };
}

const KeyTable<Configuration>& configurationKeys()
{
    using C = Configuration;
    // Built once, on the first call, and shared by later ones; the readers in it capture no
    // request data, so one table can serve different requests.
    static const KeyTable<C> keys = {
        {"signingType",
         [](const QJsonValue& v, C& c, CaptureResult&) {
             // An unknown kind is no error: the window is then of no listed kind.
             c.signingType =
                 CaptureNames::lookup(CaptureNames::signTypes(), LongJsonTexts::text(v)).value_or(SignTypeCode::None);
             return KeyOutcome::Read;
         }},
        {"signTimeout", integerKey(&C::signTimeout)},
        {"postSignTimeout", integerKey(&C::postSignTimeout)},
        {"backgroundImage", imageKey(&C::backgroundImage)},
        {"renderWndBackgroundImage", imageKey(&C::renderWndBackgroundImage)},
        {"idleImage", imageKey(&C::idleImage)},
        {"postSignImage", imageKey(&C::postSignImage)},
        {"signingArea", rectangleKey(&C::signingArea)},
        {"renderArea", rectangleKey(&C::renderArea)},
        {"signatureSize", rectangleKey(&C::signatureSize)},
        {"penWidth", numberKey(&C::penWidth)},
        {"penColor", integerKey(&C::penColor)},
        {"backgroundColor", valueKey(&C::backgroundColor, &colourBitsOf)},
        {"sigrect_color",
         [](const QJsonValue& v, C& c, CaptureResult&) {
             // A request gives this colour as a JSON number, 6618980 for 0x0064FF64, whereas the
             // INI file holds it as hexadecimal text.
             c.sigrect_color = static_cast<std::uint32_t>(integerOf(v));
             return KeyOutcome::Read;
         }},
        {"sigrect_width", integerKey(&C::sigrect_width)},
        {"buttons",
         [](const QJsonValue& v, C& c, CaptureResult& result) {
             // Unlisted makes a value that is not an array fail as an unknown field of the
             // configuration.
             return readArray(v, c.buttons, result, &CaptureRequestReader::parseButton, KeyOutcome::Unlisted);
         }},
        {"textFields",
         [](const QJsonValue& v, C& c, CaptureResult& result) {
             return readArray(v, c.textFields, result, &CaptureRequestReader::parseLabel, KeyOutcome::Unlisted);
         }},
        {"options", &readOptions},
        {"lang", nameKey(&C::lang, &CaptureNames::signPadLanguages, 333, "Unknown language: %1")},
        {"windowTitle", textKey(&C::windowTitle)},
        {"debugComment", textKey(&C::debugComment)},
        {"zts_min_zoom", numberKey(&C::zts_min_zoom)},
        {"zts_animation_duration", integerKey(&C::zts_animation_duration)},
    };
    return keys;
}

}  // namespace

// QSettings cannot be copied: the reader keeps a reference, so the settings object must outlive
// it.
CaptureRequestReader::CaptureRequestReader(QSettings& settings) : settings(settings) {}

// LongJsonTexts does the parsing here, and the text readers fetch texts through it as well,
// because a long text may be represented in the document by a marker.
int CaptureRequestReader::readBody(const LongJsonTexts& body, QJsonObject& object, CaptureResult& result)
{
    QJsonParseError error;
    const QJsonDocument document = body.parse(error);
    return objectOf(document, error, object, result);
}

// Parses the plain bytes directly; errors and bodies that are not objects are treated as in the
// other overload.
int CaptureRequestReader::readBody(const QByteArray& body, QJsonObject& object, CaptureResult& result)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return objectOf(document, error, object, result);
}

// Must run before the request's keys are read: it assigns its fields unconditionally and would
// overwrite what the request asked for.
void CaptureRequestReader::readIniDefaults(Configuration& c)
{
    settings.beginGroup(QStringLiteral("lectorn"));
    c.zts_min_zoom = settings.value(QStringLiteral("zts_min_zoom"), 1.2).toDouble();
    c.zts_animation_duration = settings.value(QStringLiteral("zts_animation_duration"), 300).toInt();
    c.min_zoom = settings.value(QStringLiteral("min_zoom"), 0.2).toDouble();
    c.max_zoom = settings.value(QStringLiteral("max_zoom"), 3).toDouble();
    c.hl_pen_width = settings.value(QStringLiteral("hl_pen_width"), 10).toDouble();
    c.sigrect_color = hexColourValue(settings.value(QStringLiteral("sigrect_color"), QStringLiteral("0x0064FF64")));
    c.sigrect_width = settings.value(QStringLiteral("sigrect_width"), 2).toInt();
    const auto option = [&](const char* key, std::int32_t code) {
        // Sets or clears, so the INI file decides the option whatever the configuration held
        // before; a missing key counts as false.
        if (settings.value(QLatin1String(key), false).toBool())
            c.insertOption(code);
        else
            c.eraseOption(code);
    };
    option("LQ_SMOOTH_SCROLL", OptionCode::LQ_SMOOTH_SCROLL);
    option("LQ_USE_INERTIA", OptionCode::LQ_USE_INERTIA);
    option("LQ_FREEMODE", OptionCode::LQ_FREEMODE);
    // Marked free mode implies free mode; clearing it leaves free mode as set above.
    if (settings.value(QStringLiteral("LQ_FREEMODEMARKED"), false).toBool()) {
        // This can turn on free mode although the line above has just cleared it, when the INI
        // file sets the marked mode alone.
        c.insertOption(OptionCode::LQ_FREEMODE);
        c.insertOption(OptionCode::LQ_FREEMODEMARKED);
    } else {
        c.eraseOption(OptionCode::LQ_FREEMODEMARKED);
    }
    c.viewerWindowWidth = windowValue(settings.value(QStringLiteral("LQ_WINDOW_WIDTH"), QStringLiteral("0")));
    c.viewerWindowX = windowValue(settings.value(QStringLiteral("LQ_WINDOW_X"), QStringLiteral("-1")));
    c.viewerWindowY = windowValue(settings.value(QStringLiteral("LQ_WINDOW_Y"), QStringLiteral("-1")));
    // Without this, a later read through the same settings object, such as the entry limit in
    // checkEntries(), would look inside the group.
    settings.endGroup();
}

// Runs before the records are built, so an oversized body is refused before memory is spent on
// them.
int CaptureRequestReader::checkEntries(const QJsonObject& object, CaptureResult& result)
{
    // A negative setting is raised to 0, which still admits bodies whose arrays are empty. The
    // same limit stops the counting, so a result above it means "too many" and is not the exact
    // number.
    const qint64 limit = std::max<qint64>(0, Setting::read(Setting::maxRequestEntries, settings));
    if (arrayEntries(object, limit) <= limit)
        return read;
    return fail(result, QStringLiteral("The request holds more than %1 array entries").arg(limit));
}

// The steps depend on their order: limit, INI defaults, required fields, the request's keys, the
// rules across keys, and the pictures last, so that no picture of a configuration that fails an
// earlier step is written.
int CaptureRequestReader::parseConfiguration(const QJsonObject& object, Configuration& configuration,
                                             CaptureResult& result)
{
    if (checkEntries(object, result) != read)
        return failed;
    readIniDefaults(configuration);

    std::string missing;
    // Presence is checked first, so a missing field is reported ahead of a bad value in another
    // one.
    if (VarNookController::checkRequiredFields(object, {"backgroundImage", "buttons", "options", "signingArea"},
                                               missing) != 0)
        return fail(result, QString::fromStdString(missing));

    static const UnlistedKeyText unlisted{404, "Unknown field in Configuration object: %1"};
    const int code = readKeys(object, configuration, result, configurationKeys(), &unlisted);
    if (code != read)
        return code;

    // This has to wait until the keys are read, because "buttons" sorts before "signingType" and
    // the kind of signing is not yet known when a button is parsed.
    if (configuration.signingType == SignTypeCode::WithTimeout) {
        for (const Button& button : configuration.buttons) {
            if (button.position == SignPadWindowCode::SigningWindow)
                return fail(result,
                            QStringLiteral("Cannot define buttons on signing window when SignType = WITH_TIMEOUT!"));
        }
    }
    // Only a running view-and-sign keeps the pad connection; a request cannot ask for it.
    configuration.eraseOption(OptionCode::CACHE_CONNECTION);

    // Results ignored: an image without format keeps no path outside the cache folder, one
    // without picture is not written.
    for (Image* image : {&configuration.backgroundImage, &configuration.renderWndBackgroundImage,
                         &configuration.idleImage, &configuration.postSignImage})
        image->assignCachePath();
    // The cache paths assigned above must be in place by now, since the files are written to them.
    return writePictures(configuration, result);
}

// A single picture that cannot be written does not fail the request; a spent budget does.
int CaptureRequestReader::writePictures(Configuration& configuration, CaptureResult& result)
{
    const TORVEX::SignPad::PictureBudget::Scope scope(requestBudget());
    // The backgrounds and the buttons' pictures, decoded side by side.
    std::vector<Image*> images = {&configuration.idleImage, &configuration.backgroundImage,
                                  &configuration.postSignImage, &configuration.renderWndBackgroundImage};
    // Marks where the button pictures begin: images[i] from here on belongs to buttons[i -
    // backgrounds]. With four backgrounds, images[5] is the picture of buttons[1].
    const std::size_t backgrounds = images.size();
    std::vector<const Button*> buttons;
    for (Button& button : configuration.buttons) {
        // A button without a format or a picture is left out of both lists, so it causes no
        // warning below. The stored pointers stay valid because the configuration's button list is
        // not resized in this method.
        if (!button.image.format.empty() && !button.image.image.empty()) {
            images.push_back(&button.image);
            buttons.push_back(&button);
        }
    }
    std::vector<QImage> pictures;
    // Codes and pictures come back in the order of images, so one index serves all three lists.
    const std::vector<int> codes = Image::writeFiles(images, &pictures);
    // Tested before the loop, so nothing is handed to the image converter when the request is
    // going to fail.
    if (requestBudget().spent())
        return failOnBudget(images, codes, result);
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The pad library shows these files: what was decoded here to check them is handed to
        // it, so that a picture is decoded once.
        if (codes[i] == Image::written && !pictures[i].isNull())
            TORVEX::SignPad::ImageConverter::instance().remember_file(images[i]->filepath, pictures[i]);
        // A button whose picture cannot be written stays valid and shows its label alone.
        if (i >= backgrounds && codes[i] != Image::written)
            logMessage(levelWarning, makeString("CaptureRequestReader::parseButton(): Image is missing for button ",
                                                escapeForLog(buttons[i - backgrounds]->label)));
    }
    return read;
}

// Prefers the budget already in scope. When parsePdfConfiguration() reaches writePictures()
// through the nested configuration, the inner scope therefore continues with the same budget and
// does not start a fresh allowance.
TORVEX::SignPad::PictureBudget& CaptureRequestReader::requestBudget()
{
    TORVEX::SignPad::PictureBudget* inScope = TORVEX::SignPad::PictureBudget::current();
    return inScope != nullptr ? *inScope : budget;
}

// Builds the failure for a request whose pictures used up the budget.
int CaptureRequestReader::failOnBudget(const std::vector<Image*>& images, const std::vector<int>& codes,
                                       CaptureResult& result)
{
    // The picture named is the first that the budget left unprepared.
    const std::string spent = requestBudget().refusal();
    std::string path;
    for (std::size_t i = 0; i < images.size() && path.empty(); ++i) {
        // A picture that failed for some other reason carries a different refusal and is passed
        // over. If none matches, the path in the message stays empty.
        if (codes[i] != Image::written && images[i]->refusal == spent)
            path = images[i]->filepath;
    }
    // The result holds BadValues while the return value is the general failed code. Callers test
    // the return value for failure and take the reason from the result.
    result.error = errorValue(CaptureErrorCode::BadValues);
    result.errorMessage = "Error while preparing image " + path + ": " + spent;
    logMessage(levelWarning, makeString("CaptureRequestReader: ", result.errorMessage));
    return failed;
}

// Reads the outer object of a view-and-sign request. The nested "configuration" goes into the same
// record through parseConfiguration(), with its defaults, required fields and rules.
int CaptureRequestReader::parsePdfConfiguration(const QJsonObject& object, PdfConfiguration& configuration,
                                                CaptureResult& result)
{
    using P = PdfConfiguration;
    // Not static, unlike the other tables: the first reader captures this, and a shared table
    // would keep pointing to the reader object that built it.
    const KeyTable<P> keys = {
        {"configuration", [this](const QJsonValue& v, P& p,
                                 CaptureResult& r) { return outcomeOf(parseConfiguration(v.toObject(), p, r)); }},
        {"pdfDocument", textKey(&P::pdfDocument)},
        {"pdfPages", [](const QJsonValue& v, P& p,
                        CaptureResult& r) { return readArray(v, p.pdfPages, r, &parseImage, KeyOutcome::Unlisted); }},
        {"signatures",
         [](const QJsonValue& v, P& p, CaptureResult& r) {
             return readArray(v, p.signatures, r, &parseSignatureEntry, KeyOutcome::Unlisted);
         }},
        {"documents",
         [](const QJsonValue& v, P& p, CaptureResult& r) {
             return readArray(v, p.documents, r, &parseDocumentEntry, KeyOutcome::Unlisted);
         }},
    };
    // Counts the arrays of the whole body, the nested configuration and documents included;
    // parseConfiguration() later applies the limit again to its own part.
    if (checkEntries(object, result) != read)
        return failed;
    static const UnlistedKeyText unlisted{409, "Unknown field in PdfConfiguration object: %1"};
    // Opened before the keys are read and kept until the end, so the signature fields' pictures
    // and the configuration's draw on the same budget.
    const TORVEX::SignPad::PictureBudget::Scope scope(requestBudget());
    const int code = readKeys(object, configuration, result, keys, &unlisted);
    if (code != read)
        return code;
    // The fields' pictures left the budget's error in the result.
    if (requestBudget().spent())
        return failed;
    // Comes last, so a key that cannot be read is reported ahead of a missing document.
    if (!holdsDocument(object))
        return fail(result, QStringLiteral("missing required field pdfDocument, documents or pdfPages"));
    return read;
}

int CaptureRequestReader::parsePrintPdfConfiguration(const QJsonObject& object, PrintPdfConfiguration& configuration,
                                                     CaptureResult& result)
{
    using P = PrintPdfConfiguration;
    // No count of entries is needed here, as none of the four keys takes an array.
    static const KeyTable<P> keys = {
        {"pdfDocument", textKey(&P::pdfDocument)},
        {"pdfDocumentName",
         [](const QJsonValue& v, P& p, CaptureResult&) {
             // The document's name is kept as UTF-16, while the other texts of this record are
             // stored as UTF-8 or picture text.
             p.pdfDocumentName = LongJsonTexts::utf16(v);
             return KeyOutcome::Read;
         }},
        {"fileType", textKey(&P::fileType)},
        {"printerName", textKey(&P::printerName)},
    };
    // Number 0 means this message has no catalogue entry and is used untranslated.
    static const UnlistedKeyText unlisted{0, "Unknown field in PrintPdfConfiguration object: %1"};
    return readKeys(object, configuration, result, keys, &unlisted);
}

// Only fills the record. The "filepath" taken here is the request's own text; the cache path is
// assigned later, by prepareImageFile() or parseConfiguration().
int CaptureRequestReader::parseImage(const QJsonObject& object, Image& image, CaptureResult& result)
{
    static const KeyTable<Image> keys = {
        {"filepath", textKey(&Image::filepath)}, {"image", textKey(&Image::image)},
        {"format", textKey(&Image::format)},     {"posX", numberKey(&Image::posX)},
        {"posY", numberKey(&Image::posY)},       {"scaleX", numberKey(&Image::scaleX)},
        {"scaleY", numberKey(&Image::scaleY)},
    };
    static const UnlistedKeyText unlisted{324, "Unknown field in Image object: %1"};
    return readKeys(object, image, result, keys, &unlisted);
}

// A side that is missing keeps the value the rectangle had before, while one that is not a number
// becomes 0. Negative sizes are not rejected.
int CaptureRequestReader::parseRectangle(const QJsonObject& object, Rectangle& rectangle, CaptureResult& result)
{
    static const KeyTable<Rectangle> keys = {
        {"x", numberKey(&Rectangle::x)},
        {"y", numberKey(&Rectangle::y)},
        {"w", numberKey(&Rectangle::w)},
        {"h", numberKey(&Rectangle::h)},
    };
    static const UnlistedKeyText unlisted{400, "Unknown field in Rectangle object: %1"};
    return readKeys(object, rectangle, result, keys, &unlisted);
}

// Reads one element of "buttons". An unknown action or position fails the whole request, in
// contrast to a picture that cannot be written.
int CaptureRequestReader::parseButton(const QJsonObject& object, Button& button, CaptureResult& result)
{
    static const KeyTable<Button> keys = {
        {"action", nameKey(&Button::action, &CaptureNames::buttonActions, 401, "Unknown action in button: %1")},
        {"position", nameKey(&Button::position, &CaptureNames::signPadWindows, 402, "Unknown position in button: %1")},
        {"label", textKey(&Button::label)},
        {"rectangle", rectangleKey(&Button::rectangle)},
        {"image", imageKey(&Button::image)},
    };
    static const UnlistedKeyText unlisted{403, "Unknown field in Button object: %1"};
    const int code = readKeys(object, button, result, keys, &unlisted);
    if (code != read)
        return code;
    // The picture of a button read whole gets its file; it is written with the request's other
    // pictures once the whole configuration is read.
    if (object.contains(QLatin1String("image")))
        prepareImageFile(button.image, result);
    // A button read whole leaves Success and an empty message in the result, so nothing from an
    // earlier step remains there.
    result.error = errorValue(CaptureErrorCode::Success);
    result.errorMessage.clear();
    return read;
}

// Labels have no picture, so once the keys are read there is just the result to reset, as for a
// button.
int CaptureRequestReader::parseLabel(const QJsonObject& object, Label& label, CaptureResult& result)
{
    static const KeyTable<Label> keys = {
        {"text", textKey(&Label::text)},
        {"rectangle", rectangleKey(&Label::rectangle)},
        {"position", nameKey(&Label::position, &CaptureNames::signPadWindows, 412, "Unknown position in label: %1")},
        {"fontSize", integerKey(&Label::fontSize)},
        {"fontFace", textKey(&Label::fontFace)},
        {"fontStyle", nameKey(&Label::fontStyle, &CaptureNames::fontStyles, 411, "Unknown font style in label: %1")},
        {"color", integerKey(&Label::color)},
    };
    static const UnlistedKeyText unlisted{410, "Unknown field in Label object: %1"};
    const int code = readKeys(object, label, result, keys, &unlisted);
    if (code != read)
        return code;
    result.error = errorValue(CaptureErrorCode::Success);
    result.errorMessage.clear();
    return read;
}

// More lenient than the configuration: unknown keys are skipped, and a list that is not an array
// stays empty. An unknown key inside one of its "pdfPages" still fails, because parseImage() is
// strict.
int CaptureRequestReader::parseDocumentEntry(const QJsonObject& object, DocumentEntry& entry, CaptureResult& result)
{
    using D = DocumentEntry;
    static const KeyTable<D> keys = {
        {"pdfDocument", textKey(&D::pdfDocument)},
        {"pdfDocumentTitle", textKey(&D::pdfDocumentTitle)},
        {"pdfPages", [](const QJsonValue& v, D& d,
                        CaptureResult& r) { return readArray(v, d.pdfPages, r, &parseImage, KeyOutcome::Read); }},
        {"signatures",
         [](const QJsonValue& v, D& d, CaptureResult& r) {
             return readArray(v, d.signatures, r, &parseSignatureEntry, KeyOutcome::Read);
         }},
        {"fields", [](const QJsonValue& v, D& d,
                      CaptureResult& r) { return readArray(v, d.fields, r, &parseFieldEntry, KeyOutcome::Read); }},
    };
    return readKeys(object, entry, result, keys, nullptr);
}

// Unknown keys are skipped here too, but a bad "rectangle" or a malformed "image" object ends the
// reading.
int CaptureRequestReader::parseSignatureEntry(const QJsonObject& object, SignatureEntry& entry, CaptureResult& result)
{
    using S = SignatureEntry;
    static const KeyTable<S> keys = {
        {"id", textKey(&S::id)},
        {"page", integerKey(&S::page)},
        {"rectangle", rectangleKey(&S::rectangle)},
        {"image",
         [](const QJsonValue& v, S& s, CaptureResult& r) {
             if (parseImage(v.toObject(), s.image, r) != read)
                 return KeyOutcome::Failed;
             // A picture that cannot be written leaves its failure in the result; the field
             // is still read and the request goes on.
             if (!s.image.image.empty() && !s.image.format.empty()) {
                 // The path must be assigned before the write; otherwise the file would go to the
                 // path the request named. Both return codes are dropped on purpose, since a
                 // failed write does not stop the request.
                 prepareImageFile(s.image, r);
                 writeImageFile(s.image, r);
             }
             return KeyOutcome::Read;
         }},
        {"status", statusKey(&S::status)},
    };
    return readKeys(object, entry, result, keys, nullptr);
}

// Field values are stored as text whatever the "type" says, and the type itself is not checked
// against a list of names.
int CaptureRequestReader::parseFieldEntry(const QJsonObject& object, FieldEntry& entry, CaptureResult& result)
{
    using F = FieldEntry;
    static const KeyTable<F> keys = {
        {"id", textKey(&F::id)},        {"type", textKey(&F::type)},
        {"page", integerKey(&F::page)}, {"rectangle", rectangleKey(&F::rectangle)},
        {"value", textKey(&F::value)},  {"status", statusKey(&F::status)},
    };
    return readKeys(object, entry, result, keys, nullptr);
}

// An image with both picture and format, or with a path, gets a cache path. One with a format
// alone, or a picture alone, and no path is left as it is. The return value is always read.
int CaptureRequestReader::prepareImageFile(Image& image, CaptureResult&)
{
    // A path alone is the web page's text too: it is confined to the cache folder even when
    // there is no picture to write.
    if ((!image.image.empty() && !image.format.empty()) || !image.filepath.empty())
        image.assignCachePath();
    return read;
}

int CaptureRequestReader::writeImageFile(Image& image, CaptureResult& result)
{
    // With nothing to write the call counts as written, so a caller need not test for an empty
    // picture first.
    if (image.format.empty() || image.image.empty())
        return Image::written;
    const int code = image.writeFile();
    if (code != Image::written) {
        // Stores the image writer's own code, not the general failed code, and leaves the decision
        // to go on to the caller. On success the result is not touched, so an earlier failure in
        // it remains.
        result.error = code;
        result.errorMessage = "Error while preparing image " + image.filepath;
        // The refusal, when there is one, adds the reason after the path, in the same form as the
        // message built by failOnBudget().
        if (!image.refusal.empty())
            result.errorMessage += ": " + image.refusal;
    }
    return code;
}
