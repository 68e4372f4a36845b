/*
 * Looks up the viewer's labels in a built-in table of three languages and draws its numbered
 * pictures from SVG data in the Qt resources. The caller can name a language or let the system's
 * settings choose it. An unknown number gives an empty text or a null image, which callers can
 * test for.
 */
#include "viewer/LectornTexts.h"

#include <QLocale>
#include <QPainter>
#include <QSvgRenderer>
#include <map>

namespace {

struct Texts {
    const char* en;
    const char* sl;
    const char* bs;
};

const std::map<int, Texts>& table()
{
    // Built on the first lookup and kept from then on. The strings are UTF-8, so they must be read
    // with fromUtf8.
    static const std::map<int, Texts> texts{
        {LectornTexts::ResetText, {"Reset", "Ponastavi", "Resetuj"}},
        {LectornTexts::SignText, {"Sign", "Podpiši", "Potpiši"}},
        {LectornTexts::ConfirmText, {"Confirm", "Potrdi", "Potvrdi"}},
        {LectornTexts::MarkText, {"Mark", "Označi", "Označi"}},
        {LectornTexts::AllSignedText, {"All signed.", "Vse podpisano.", "Sve potpisano."}},
        {LectornTexts::TabletLockedText,
         {"Signing tablet is locked", "Podpisna tablica je zaklenjena", "Tablet za potpisivanje je zaključan"}},
        {LectornTexts::TabletLockedExplanation,
         {"The tablet has been locked due to user inactivity. Please click the button to unlock.",
          "Tablica je bila zaklenjena zaradi neaktivnosti uporabnika. Za odklepanje kliknite gumb.",
          "Tablet je zaključan zbog neaktivnosti korisnika. Kliknite dugme za otključavanje."}},
    };
    return texts;
}

}  // namespace

// Outside any namespace, as the resource system wants it.
static void initLectornResources()
{
    Q_INIT_RESOURCE(lectorn);
}

namespace LectornTexts {

QString text(int number, const QString& language)
{
    const auto found = table().find(number);
    if (found == table().end())
        return QString();
    const Texts& t = found->second;
    if (language == QLatin1String("sl"))
        return QString::fromUtf8(t.sl);
    if (language == QLatin1String("bs"))
        return QString::fromUtf8(t.bs);
    return QString::fromUtf8(t.en);
}

QString text(int number)
{
    const QStringList languages = QLocale::system().uiLanguages();
    // The list of interface languages can be empty; the locale's name then stands in for it.
    const QString first = languages.isEmpty() ? QLocale::system().name() : languages.first();
    // Two letters are enough to choose the language: "sl-SI" becomes "sl".
    return text(number, first.left(2).toLower());
}

QImage picture(int number)
{
    // The static makes the registration run once, before the first resource path is opened.
    static const bool initialised = [] {
        initLectornResources();
        return true;
    }();
    Q_UNUSED(initialised);
    QSvgRenderer svg(QStringLiteral(":/lectorn/bitmap/%1").arg(number));
    if (!svg.isValid())
        return QImage();
    const QSize size = svg.defaultSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before drawing; parts the SVG leaves out
    // stay transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    return image;
}

}  // namespace LectornTexts
