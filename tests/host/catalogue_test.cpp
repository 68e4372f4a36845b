// The message catalogue: its file form, the lookup with its fallbacks, and the choice of
// the default language from the locale environment.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <cstdlib>
#include <thread>

#include "TestEnv.h"
#include "base/LogFormat.h"
#include "base/Translator.h"
#include "host/ServiceHost.h"
#include "platform/locale/Locale.h"

namespace {

// The translator is built once per process on catalogPath; every test here runs in a
// process of its own, so each may choose its catalogue before the first lookup.
void useEmbeddedCatalogue()
{
    catalogPath = QStringLiteral(":/varnook.msg");
    // The returned object is not needed here. The call builds the translator now, while
    // catalogPath names the embedded file, so a later assignment to catalogPath in the same
    // process cannot redirect it.
    Translator::instance();
}

// Returns the raw bytes. The file is opened without QIODevice::Text, which would turn CR LF into
// LF on reading and defeat the line-end checks. Because the helper also sets up the translator, a
// caller can compare these bytes with lookups from the same catalogue.
QByteArray embeddedCatalogue()
{
    useEmbeddedCatalogue();
    QFile f(QStringLiteral(":/varnook.msg"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// A key is language * 1000 + id, so keys below 1000 belong to language 0, English. 560 is
// therefore an English text, and 2560 is the Danish text for the same id.
QSet<int> englishIds(const QByteArray& data)
{
    QSet<int> ids;
    for (const QByteArray& line : data.split('\n')) {
        const int eq = line.indexOf('=');
        // The BOM is still in front of the first line, so that line does not start with '#'. It is
        // dropped all the same: either it has no '=', or the text before the '=' fails to parse as
        // a number.
        if (line.startsWith('#') || eq < 0)
            continue;
        bool ok = false;
        const int key = line.left(eq).toInt(&ok);
        // toInt gives 0 on failure, which is below 1000. Without the ok check a malformed line
        // would add id 0 to the set.
        if (ok && key < 1000)
            ids.insert(key);
    }
    return ids;
}

}  // namespace

TEST(CatalogueFile, IsUtf8WithBomCrLfAndNumberedKeys)
{
    const QByteArray data = embeddedCatalogue();
    ASSERT_TRUE(data.startsWith("\xEF\xBB\xBF#")) << "BOM followed by the comment block";
    ASSERT_TRUE(data.endsWith("\r\n"));
    EXPECT_EQ(data.count('\n'), data.count("\r\n")) << "every line ends with CR LF";

    const QSet<int> ids = englishIds(data);
    // The set holds each id once, so this pins the number of distinct English ids. Adding or
    // removing an English text means changing it here and in the lower bound at the end of this
    // test.
    EXPECT_EQ(ids.size(), 206);
    EXPECT_TRUE(ids.contains(102) && ids.contains(707) && !ids.contains(166) && !ids.contains(316));

    // Skips the three BOM bytes so that the first line starts with '#' and counts as a comment.
    // Left in, they would make the strict key checks below fail on it.
    const QByteArray body = data.mid(3);
    int keys = 0;
    for (const QByteArray& raw : body.split('\n')) {
        // Splitting at LF leaves a CR on each line, which trimmed() removes. The piece after the
        // final CR LF is empty and is skipped with the blank lines.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const int eq = line.indexOf('=');
        ASSERT_GT(eq, 0) << line.constData();
        bool ok = false;
        const int key = line.left(eq).toInt(&ok);
        ASSERT_TRUE(ok) << line.constData();
        // The quotient is the language and the remainder the text id: 2560 gives language 2 and id
        // 560. The first must be a known language, the second must have an English text.
        EXPECT_LT(key / 1000, languageCount) << key;
        EXPECT_TRUE(ids.contains(key % 1000)) << "text for an id without English text: " << key;
        ++keys;
    }
    // 206 * 9 is 1854, so besides the 206 English lines there must be at least 1649 translated
    // ones. Lines are counted, not distinct keys.
    EXPECT_GT(keys, 206 * 9);
}

TEST(CatalogueFile, EnglishTextsAsWritten)
{
    useEmbeddedCatalogue();
    // The line feeds in 313 and 534 are real ones in the looked-up text. Each text line of the
    // file must carry its own key, so the lookup has to produce them from an escaped form. The
    // trailing spaces of 165 and 534 must survive as well.
    const struct {
        int id;
        const char* text;
    } cases[] = {
        {102, "Could not get CRL from store"},
        {165, "Status "},
        {213, "Zentrel"},
        {313, "Updated %1 version %2 is available.\nDo you want to proceed with update?"},
        {337, "%1 is busy because of handling another request. Please, close all %1 dialogs."},
        {520, "<b>WARNING!</b><br>TORVEX Quorvane\u00AEZENTREL does not recognize any signing devices!<br><br>"},
        {523, "Try restart the application by pressing the button \"Restart\".<br>"},
        {534,
         "%1 security certificate is about to expire.\nFor smooth operation of the application, existing "
         "certificate will be deleted and the new one will be installed to your system. "},
        {561, "Signature Pad"},
        {707, "Path"},
    };
    // With an empty default an unknown id yields an empty string, so a missing text cannot pass by
    // echoing the expected one.
    for (const auto& c : cases)
        EXPECT_EQ(Translator::translate(0, c.id, QString()), QString::fromUtf8(c.text)) << c.id;
    const QString help = Translator::translate(0, 521, QString());
    EXPECT_TRUE(
        help.startsWith("Try to restart the application by pressing the button \"Restart\" or search for "
                        "<a href = \"http"));
    EXPECT_TRUE(help.endsWith("/BrevantaCustomerPages/troubleshooting.html\"> help </a>.<br>"));
}

// Every translation keeps the placeholders and line structure of its English text, and
// every language has the texts that the GUI and the API replies show.
TEST(CatalogueFile, TranslationsMatchTheEnglishTexts)
{
    const QSet<int> ids = englishIds(embeddedCatalogue());
    // Texts that read the same in every language need no translation.
    const QSet<int> sameEverywhere = {164, 168, 191, 213};
    // Starts at 1 because language 0 is the English reference itself.
    for (int language = 1; language < languageCount; ++language) {
        for (int id : ids) {
            const QString english = Translator::translate(0, id, QString());
            // The marker has to be non-empty. With an empty default, a key that is absent would be
            // answered with the English text and the gap would go unnoticed.
            const QString text = Translator::translate(language, id, QStringLiteral("<missing>"));
            if (text == QLatin1String("<missing>")) {
                EXPECT_TRUE(sameEverywhere.contains(id)) << "language " << language << " lacks " << id;
                continue;
            }
            EXPECT_NE(text.trimmed(), QString()) << language << "/" << id;
            // Compares whether each placeholder occurs, not how often or in which order, so a
            // translation may rearrange or repeat them. The <br> and line feed counts below must
            // match exactly.
            for (const QString& p : {QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("%3")})
                EXPECT_EQ(text.contains(p), english.contains(p)) << language << "/" << id << " " << p.toStdString();
            EXPECT_EQ(text.count("<br>"), english.count("<br>")) << language << "/" << id;
            EXPECT_EQ(text.count('\n'), english.count('\n')) << language << "/" << id;
            EXPECT_EQ(text.endsWith(' '), english.endsWith(' ')) << language << "/" << id;
        }
    }
}

// For an absent key the lookup tries the caller's default if it is not empty, then the English
// text, and ends with an empty string. Key 2168 is absent, so id 168 in Danish gives "Okay" with
// that default and "OK" with none.
TEST(CatalogueLookup, LanguageTextOrCallersDefault)
{
    useEmbeddedCatalogue();
    const struct {
        int language;
        int id;
        const char* defaultText;
        const char* expected;
    } cases[] = {
        {2, 560, "Signature Display", "Signaturskærm"},
        {2, 168, "Okay", "Okay"},  // no Danish text: the caller's default, not the English text
        {2, 168, "", "OK"},        // empty default: the English catalogue text
        {0, 999, "", ""},          // unknown everywhere
        {0, 999, "fallback", "fallback"},
        {0, 303, "ignored", "Quit"},
        {1, 179, "Password", "Geslo"},
        {3, 319, "Yes", "S\u00ED"},
        {4, 532, "Restart", "Reinicia"},
        {5, 191, "OK", "OK"},
        {5, 533, "Close", "Chiudi"},
        {6, 179, "Password", "Has\u0142o"},
        {7, 201, "Settings", "Postavke"},
        {8, 179, "Password", "\u0160ifra"},
        {9, 201, "Settings", "Pode\u0161avanja"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Translator::translate(c.language, c.id, QString::fromUtf8(c.defaultText)),
                  QString::fromUtf8(c.expected))
            << c.language << "/" << c.id;

    // A text no language translates falls back the same way in all of them.
    for (int language = 0; language < languageCount; ++language) {
        // Language 0 has the text itself and so ignores the default. The others have no key for
        // 213 and return the default, or the English text when the default is empty.
        EXPECT_EQ(Translator::translate(language, 213, "default"), language == 0 ? "Zentrel" : "default");
        EXPECT_EQ(Translator::translate(language, 213, QString()), "Zentrel");
    }
}

TEST(CatalogueLookup, UsesTheCurrentLanguage)
{
    useEmbeddedCatalogue();
    // The overload without a language argument reads currentLanguage at each call, so assigning it
    // takes effect at the next lookup. The old value is put back at the end.
    const int saved = currentLanguage;
    currentLanguage = 6;
    EXPECT_EQ(Translator::translate(561, "Signature Pad"), QString::fromUtf8("Tablet do podpisu"));
    currentLanguage = 0;
    EXPECT_EQ(Translator::translate(561, "Signature Pad"), "Signature Pad");
    currentLanguage = saved;
}

// Requests are served on several threads at once: the language one of them sets is not
// seen by the others.
TEST(CatalogueLookup, EachThreadHasItsOwnLanguage)
{
    useEmbeddedCatalogue();
    currentLanguage = 6;
    // Not a language index, so the comparison below fails if the thread never stored its value.
    int otherLanguage = -1;
    QString otherText;
    // Joined at once: the captured locals are read only after the thread has ended and need no
    // lock. Meanwhile this thread's own currentLanguage stays at 6.
    std::thread([&] {
        otherLanguage = currentLanguage;
        otherText = Translator::translate(561, "Signature Pad");
    }).join();
    EXPECT_EQ(otherLanguage, startupGuiLanguage());
    // The startup language depends on the environment the test runs in, so the expected text is
    // looked up rather than written out.
    EXPECT_EQ(otherText, Translator::translate(startupGuiLanguage(), 561, "Signature Pad"));
    EXPECT_EQ(Translator::translate(561, "Signature Pad"), QString::fromUtf8("Tablet do podpisu"));
    currentLanguage = startupGuiLanguage();
}

TEST(CatalogueLookup, JoinsListValuesAndFallsBackOnEmptyText)
{
    const QString path = TestEnv::writeFile(TestEnv::root() + "/list.msg",
                                            "\xEF\xBB\xBF# test catalogue\r\n"
                                            "5=first,    second,third\r\n"
                                            "6=\"kept, as is;\"\r\n"
                                            "7=English seven\r\n"
                                            "2007=\r\n"
                                            "2008=Dansk \\\"otte\\\"\r\n");
    // No lookup has been made in this process yet, so the first translate below builds the
    // translator on this file instead of the embedded one.
    catalogPath = path;
    // An unquoted value with commas is read as a list and joined again with ", ", so the uneven
    // spacing in the file is evened out. The quoted value of key 6 is kept whole, semicolon
    // included.
    EXPECT_EQ(Translator::translate(0, 5, "x"), "first, second, third");
    EXPECT_EQ(Translator::translate(0, 6, "x"), "kept, as is;");
    // A Danish key with an empty text counts as no text: the English text stands in.
    EXPECT_EQ(Translator::translate(2, 7, "default"), "English seven");
    EXPECT_EQ(Translator::translate(2, 7, ""), "English seven");
    // An absent key differs from an empty one: 3007 does not exist, so the default wins, whereas
    // the empty 2007 above led to the English text even with a default given.
    EXPECT_EQ(Translator::translate(3, 7, "default"), "default") << "no Spanish key: the caller's default";
    EXPECT_EQ(Translator::translate(2, 8, ""), "Dansk \"otte\"");
}

TEST(GuiLanguage, LocaleNamesMapOntoLanguageIndices)
{
    // The region and modifier count, not just the language: es_MX maps to 3 but es_AR to 0, and
    // ca_ES to 4 but its valencia variant to 0. Index 0 is both English and the answer for
    // whatever has no match.
    const struct {
        const char* locale;
        int index;
    } cases[] = {
        {"da_DK.UTF-8", 2},
        {"da", 2},
        {"sl_SI.UTF-8", 1},
        {"es_ES.UTF-8", 3},
        {"es_MX", 3},
        {"es_AR.UTF-8", 0},
        {"ca_ES.UTF-8", 4},
        {"ca_ES.UTF-8@valencia", 0},
        {"it_IT.UTF-8", 5},
        {"it_CH", 0},
        {"pl_PL.UTF-8", 6},
        {"hr_HR.UTF-8", 7},
        {"hr_BA", 7},
        {"bs_BA.UTF-8", 8},
        {"bs_BA@cyrillic", 8},
        {"sr_RS.UTF-8", 9},
        {"sr_RS@latin", 9},
        {"sr_ME.UTF-8", 9},
        {"sr", 9},
        {"en_US.UTF-8", 0},
        {"de_DE.UTF-8", 0},
        {"C", 0},
        {"C.UTF-8", 0},
        {"POSIX", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(languageIndexForLanguageId(Platform::Locale::languageIdForLocale(c.locale)), c.index) << c.locale;

    // The identifier table itself, at its edges.
    const struct {
        // The whole identifier decides, not its low byte: 0x040A and 0x0C0A share 0x0A but give 0
        // and 3, and the ids ending in 1A spread over 7, 8 and 9.
        unsigned int id;
        int index;
    } ids[] = {{0x040A, 0}, {0x0C0A, 3}, {0x080A, 3}, {0x001A, 7}, {0x101A, 7}, {0x641A, 8},
               {0x781A, 8}, {0x081A, 9}, {0x7C1A, 9}, {0x0409, 0}, {0x0406, 2}, {0x0424, 1}};
    for (const auto& c : ids)
        EXPECT_EQ(languageIndexForLanguageId(c.id), c.index) << std::hex << c.id;
}

TEST(GuiLanguage, LanguageVariablesTakePrecedenceInOrder)
{
    // A null pointer means the variable is unset. An empty string must count the same, as the row
    // with only LANG filled shows. LANGUAGE may be a colon-separated list, whose first entry
    // decides here: "hr_HR:de" gives 7.
    const struct {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        int index;
        const char* code;
    } cases[] = {
        {nullptr, nullptr, nullptr, "da_DK.UTF-8", 2, "da"},
        {nullptr, nullptr, "pl_PL.UTF-8", "da_DK.UTF-8", 6, "pl"},
        {nullptr, "it_IT.UTF-8", "pl_PL.UTF-8", "da_DK.UTF-8", 5, "it"},
        {"hr_HR:de", "it_IT.UTF-8", "pl_PL.UTF-8", "da_DK.UTF-8", 7, "hr"},
        {"", "", "", "sr_RS@latin", 9, "sr"},
        {nullptr, nullptr, nullptr, nullptr, 0, "en"},
    };
    for (const auto& c : cases) {
        const std::pair<const char*, const char*> vars[] = {
            {"LANGUAGE", c.language}, {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        // Sets or removes all four variables for each row, so nothing carries over from the row
        // before or from the environment of the test run.
        for (const auto& v : vars) {
            if (v.second)
                setenv(v.first, v.second, 1);
            else
                unsetenv(v.first);
        }
        // The rows share one process, so defaultGuiLanguage has to read the environment anew on
        // each call. A remembered first answer would fail from the second row on.
        EXPECT_EQ(defaultGuiLanguage(), c.index) << (c.lang ? c.lang : "(no LANG)");
        EXPECT_EQ(defaultGuiLanguageCode(), c.code);
    }
}

// A process started under LANG=da_DK.UTF-8 shows Danish texts from its first lookup on, and
// falls back to the caller's default where Danish has no text.
TEST(GuiLanguage, DanishLocaleSelectsDanishTextsAtStart)
{
    // The test starts its own program again, and this variable marks the child. The child prints
    // what it sees and returns here; without this branch it would start another child in turn.
    if (qEnvironmentVariableIsSet("ZENTREL_LANGUAGE_PROBE")) {
        useEmbeddedCatalogue();
        printf("language=%d\n", currentLanguage);
        printf("560=%s\n", Translator::translate(560, "Signature Display").toUtf8().constData());
        printf("168=%s\n", Translator::translate(168, "Okay").toUtf8().constData());
        fflush(stdout);
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These three take precedence over LANG and would hide the Danish setting if the test run had
    // them set.
    env.remove("LANGUAGE");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.insert("LANG", "da_DK.UTF-8");
    env.insert("ZENTREL_LANGUAGE_PROBE", "1");
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=GuiLanguage.DanishLocaleSelectsDanishTextsAtStart"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0);
    // The child's output also holds the test framework's own lines, so the probe lines are
    // searched for rather than compared as a whole.
    EXPECT_TRUE(out.contains("language=2\n")) << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8("560=Signaturskærm\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains("168=Okay\n")) << out.toStdString();
}
