/*
 * Checks how the program's arguments and settings texts are turned into decisions, mostly with
 * tables of inputs and expected results. The functions are called directly with argument lists
 * whose first entry is the program name, so no program is started. The switch spellings come
 * first, then the reading of a whole command line, which must agree with them, then the stored
 * autostart choice, which only matters together with its switch.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryFile>

#include "host/StartupOptions.h"

using namespace StartupOptions;

TEST(StartupOptions, SwitchesOnlyInAllLowerOrAllUpperCase)
{
    const struct {
        const char* arg;
        bool hidden;
    } cases[] = {
        {"-autostart", true}, {"-AUTOSTART", true}, {"-AutoStart", false}, {"-Autostart", false}, {"-intray", true},
        {"-INTRAY", true},    {"-InTray", false},   {"--intray", false},   {"intray", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startsHidden({"zentrel", c.arg}), c.hidden) << c.arg;
    EXPECT_TRUE(wantsVersion({"zentrel", "-v"}));
    EXPECT_TRUE(wantsVersion({"zentrel", "--version"}));
    EXPECT_FALSE(wantsVersion({"zentrel", "-V"}));
    EXPECT_FALSE(wantsVersion({"zentrel", "-version"}));
}

TEST(StartupOptions, CommandLineKnowsTheSwitchesAndQtsOptions)
{
    using Request = CommandLine::Request;
    // An option's value is taken unseen: in "-style -fusion -reverse", "-fusion" belongs to
    // "-style" and is not an unknown option. The list is read to its end, so "--help -x" is
    // refused although help was asked for first. The problem text stays empty unless the request
    // is Refused.
    const struct {
        QStringList args;
        Request request;
        const char* problem;
    } cases[] = {
        {{}, CommandLine::Start, ""},
        {{"-intray", "-AUTOSTART"}, CommandLine::Start, ""},
        {{"-v"}, CommandLine::Start, ""},
        {{"--uninstall-user"}, CommandLine::Start, ""},
        {{"-h"}, CommandLine::Help, ""},
        {{"-intray", "--help"}, CommandLine::Help, ""},
        // Qt's options, with one dash or two, their values whatever they look like.
        {{"-platform", "offscreen", "-intray"}, CommandLine::Start, ""},
        {{"--platform", "offscreen"}, CommandLine::Start, ""},
        {{"-display", ":1", "-style", "-fusion", "-reverse"}, CommandLine::Start, ""},
        {{"-style=fusion", "-session", "1234"}, CommandLine::Start, ""},
        {{"-platform"}, CommandLine::Refused, "option -platform needs a value"},
        {{"--no-such-option"}, CommandLine::Refused, "unknown option --no-such-option"},
        {{"-InTray"}, CommandLine::Refused, "unknown option -InTray"},
        {{"-version"}, CommandLine::Refused, "unknown option -version"},
        {{"-"}, CommandLine::Refused, "unexpected argument -"},
        {{"file.pdf"}, CommandLine::Refused, "unexpected argument file.pdf"},
        {{"--help", "-x"}, CommandLine::Refused, "unknown option -x"},
    };
    for (const auto& c : cases) {
        const CommandLine line = readCommandLine(QStringList{"zentrel"} + c.args);
        EXPECT_EQ(line.request, c.request) << c.args.join(' ').toStdString();
        EXPECT_EQ(line.problem.toStdString(), c.problem) << c.args.join(' ').toStdString();
    }
}

TEST(StartupOptions, AutostartRule)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // Declared after the temporary file, so the settings write themselves back before the file is
    // removed.
    QSettings user(file.fileName(), QSettings::IniFormat);
    const QStringList autostart{"zentrel", "-autostart"};
    const QStringList plain{"zentrel"};

    // No stored choice: the switch never stops the start.
    EXPECT_FALSE(autostartStops(user, autostart));
    user.setValue("auto_start", false);
    EXPECT_TRUE(autostartStops(user, autostart));
    EXPECT_TRUE(autostartStops(user, {"zentrel", "-AUTOSTART"}));
    // Mixed case is not the switch, so the stored false has no effect here, just as with no switch
    // at all.
    EXPECT_FALSE(autostartStops(user, {"zentrel", "-AutoStart"}));
    EXPECT_FALSE(autostartStops(user, plain));
    user.setValue("auto_start", true);
    EXPECT_FALSE(autostartStops(user, autostart));
}

TEST(StartupOptions, ModeAndOpenGlTables)
{
    const struct {
        const char* text;
        int mode;
        bool known;
    } modes[] = {{"auto", 1, true},    {"server", 2, true},  {"client", 3, true}, {"desktop", 4, true},
                 {"fetcher", 5, true}, {"Server", 1, false}, {"", 1, false},      {"AUTO", 1, false}};
    for (const auto& m : modes) {
        // Starts as the opposite of the expected value, so a call that never writes the flag
        // fails. An unknown text gives mode 1, the same as "auto", and only the flag tells the two
        // apart.
        bool known = !m.known;
        EXPECT_EQ(varnookMode(m.text, &known), m.mode) << m.text;
        EXPECT_EQ(known, m.known) << m.text;
    }
    EXPECT_EQ(openGlAttribute("desktop"), Qt::AA_UseDesktopOpenGL);
    EXPECT_EQ(openGlAttribute("angle"), Qt::AA_UseOpenGLES);
    EXPECT_EQ(openGlAttribute("software"), Qt::AA_UseSoftwareOpenGL);
    // -1 stands for an unknown text. The accepted word for OpenGL ES is "angle", not "gles".
    EXPECT_EQ(openGlAttribute("gles"), -1);
}
