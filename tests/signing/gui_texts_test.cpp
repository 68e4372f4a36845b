/*
 * Checks how numbered catalogue texts reach the user. The catalogue tests set the catalogue path
 * once and then follow a text two ways: into a SigningResult along with its code and log lines,
 * and through guiTranslate, where the passed string is both the default and the output. The last
 * test does without the fixture and covers the mapping of codes and locales to catalogue
 * languages, and the data folder.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "LogCapture.h"
#include "base/GuiTexts.h"
#include "base/Settings.h"
#include "base/Translator.h"
#include "signing/BrevantaLib.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"

namespace {

class CatalogueTest : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite, so the path is set before any
    // lookup. The ":/" prefix names a Qt resource, which has to be built into the test program.
    static void SetUpTestSuite() { catalogPath = QStringLiteral(":/varnook.msg"); }
};

}  // namespace

TEST_F(CatalogueTest, CatalogueErrorInRequestLanguage)
{
    const std::string slovenian = Translator::translate(1, 110, QString()).toStdString();
    ASSERT_FALSE(slovenian.empty());
    // Without these two guards the checks below could pass on an empty or English text and prove
    // nothing about language 1.
    ASSERT_NE(slovenian, "User did not choose certificate");

    SigningResult result;
    LogCapture log;
    result.setCatalogueError(ResultCode::NoCertificateChosen, CatalogueText::NoCertificateChosen, 1);
    EXPECT_EQ(log.lines("*** Brevanta"),
              (std::vector<std::string>{"*** Brevanta Error occured with code -3, message " + slovenian,
                                        "*** Brevanta Error occured with code -3 , message " + slovenian}));
    EXPECT_EQ(result.error, -3);
    EXPECT_EQ(result.errorMessage, slovenian);

    // English, and a language without its own text falls back to the English entry.
    const struct {
        std::int16_t language;
        int number;
        int code;
        std::string text;
    } cases[] = {
        {0, 150, -27, "The ROOT store could not be opened"},
        {0, 110, -3, "User did not choose certificate"},
        {0, 121, -4, "Can't acquire private key of certificate"},
        {0, 999, -5, ""},  // no entry in any language: empty text, the code still set
        {3, 999, -5, ""},
        {0, 110, 1, "User did not choose certificate"},
    };
    for (const auto& c : cases) {
        SigningResult r;
        LogCapture capture;
        r.setCatalogueError(c.code, c.number, c.language);
        EXPECT_EQ(r.error, c.code);
        EXPECT_EQ(r.errorMessage, c.text);
        // Code 1 stores its code and text like the others but logs nothing; the other codes log
        // two lines.
        EXPECT_EQ(capture.lines("*** Brevanta").size(), c.code == 1 ? 0u : 2u) << c.number;
    }
}

TEST_F(CatalogueTest, GuiTranslate)
{
    std::string text = "fallback";
    guiTranslate(0, 999, text);
    EXPECT_EQ(text, "fallback");  // the given text is the default
    text.clear();
    guiTranslate(0, 168, text);
    EXPECT_EQ(text, "OK");
    text = "Signature Display";
    guiTranslate(2, 560, text);
    EXPECT_EQ(text, Translator::translate(2, 560, "Signature Display").toStdString());
    EXPECT_EQ(guiTranslateText(0, 999, "x"), "x");
    EXPECT_EQ(guiTranslateText(1, 110, ""), Translator::translate(1, 110, ""));
}

TEST(GuiTexts, LanguagesAndDataFolder)
{
    const std::pair<int, int> codes[] = {{-1, 0}, {0, 0}, {1, 1}, {5, 5}, {9, 9}, {10, 0}, {1033, 0}};
    for (const auto& [in, out] : codes)
        EXPECT_EQ(guiLanguageCode(in), out) << in;

    const std::pair<const char*, int> locales[] = {
        {"sl_SI.UTF-8", 1}, {"da_DK.UTF-8", 2}, {"hr_HR.UTF-8", 7}, {"de_DE.UTF-8", 0}, {"C", 0}};
    for (const auto& [locale, language] : locales) {
        // The variable changes in each round, so the loop passes only if guiLanguage reads it
        // again on every call.
        qputenv("LANGUAGE", locale);
        EXPECT_EQ(guiLanguage(), language) << locale;
    }

    std::string folder;
    guiDataDirectory(folder);
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(folder, QDir::toNativeSeparators(writableDataLocation()).toStdString());
}
