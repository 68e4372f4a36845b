// Tessarin through the program's plug-in loader, with the stand-in reader as its own process
// and fake lp/lpstat on PATH writing into a spool folder.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <QSettings>
#include <csignal>
#include <functional>

#include "TestEnv.h"
#include "host/PrintingPlugins.h"
#include "host/ServiceHost.h"
#include "printplugin/PrintPluginInterface.h"

namespace {

const QString standin = QStringLiteral(ZENTREL_BINARY_DIR "/tools/reader-standin");
const QString pluginFolder = QStringLiteral(ZENTREL_BINARY_DIR "/src/host/plugins");
const QString fixtures = QStringLiteral(ZENTREL_SOURCE_DIR "/tests/fixtures/print");

// One row of the table, filled by position. The first seven fields are all plain text pointers, so
// two swapped values still compile; a new field belongs at the matching place in each row.
struct Case {
    const char* name;
    const char* reader;    // switches of the Reader copy (App Path "AcroRd32.exe"); null: none installed
    const char* acrobat;   // switches of the Acrobat copy; null: none installed
    const char* ini;       // the INI file's text
    const char* perUser;   // per-user DDEServerName; null: none
    const char* printer;   // null: the default printer
    const char* fileName;  // the document's name in a folder of its own
    bool loaded;           // the loader keeps the plug-in
    bool printed;
    const char* job;                  // the spool's job file; null: none
    // Each text need only be the start of an error, and other errors may stand between them; an
    // empty list demands that there be no error at all.
    std::vector<const char*> errors;  // texts among the error list (in order)
    const char* storedName;           // per-user DDEServerName afterwards; null: unchanged
    // Counted from the pid lines in both journals, less those the AcroRd32 copy had written by the
    // time the plug-ins were loaded.
    int readers;                      // readers started for printing (-1: do not count)
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Case; without it
// a failing row would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The settings of a row that needs nothing special. Rows that change a timeout, look the name up
// with "auto" or leave the group out spell their own text.
const char* const group = "[adobeprintplugin]\nDDEServerName=AcroViewR17\n";

const std::vector<Case>& cases()
{
    // The names do more than label: they become part of the test names, so they must be unique and
    // hold only letters, digits or underscores, and the test body compares two of them, LpFails
    // and NoGroup, to choose its steps.
    static const std::vector<Case> table = {
        {"DefaultPrinter", "", nullptr, group, nullptr, nullptr, "one.pdf", true, true, "1-Office.pdf", {}, nullptr, 1},
        {"NamedPrinter", "", nullptr, group, nullptr, "Lab", "one.pdf", true, true, "1-Lab.pdf", {}, nullptr, 1},
        {"UnknownPrinter",
         "",
         nullptr,
         group,
         nullptr,
         "Nope",
         "one.pdf",
         true,
         false,
         nullptr,
         {"OpenPrinter call failed for (Nope) with error code (19) and error (No such device)"},
         nullptr,
         0},
        {"ReaderThreeSecondsLate",
         "delay=3\n",
         nullptr,
         group,
         nullptr,
         nullptr,
         "one.pdf",
         true,
         true,
         "1-Office.pdf",
         {},
         nullptr,
         1},
        {"ReaderPastTheConnectTime",
         "delay=12\n",
         nullptr,
         group,
         nullptr,
         nullptr,
         "one.pdf",
         true,
         false,
         nullptr,
         {"Could not connect to DDE server. error = 16394", "cannot initialize Adobe",
          "Could not detect correct Adobe DDE ServerName, please enter correct value in zentrel.ini and try again."},
         nullptr,
         2},
        {"ReaderRefuses",
         "refuse=true\n",
         nullptr,
         group,
         nullptr,
         nullptr,
         "one.pdf",
         true,
         false,
         nullptr,
         {"ADOBE READER: DdeClientTransaction failed. error = 16393", "cannot initialize Adobe"},
         nullptr,
         1},
        {"LpFails",
         "",
         nullptr,
         group,
         nullptr,
         nullptr,
         "one.pdf",
         true,
         false,
         nullptr,
         {"ADOBE READER: DdeClientTransaction failed. error = 16393"},
         nullptr,
         1},
        {"ReaderHangs",
         "hang=true\n",
         nullptr,
         "[adobeprintplugin]\nDDEServerName=AcroViewR17\nDDECallTimeout=1\n",
         nullptr,
         nullptr,
         "one.pdf",
         true,
         false,
         nullptr,
         {"ADOBE READER: DdeClientTransaction failed. error = 16389", "cannot initialize Adobe"},
         nullptr,
         1},
        {"ReaderIgnoresExit",
         "ignoreExit=true\n",
         nullptr,
         "[adobeprintplugin]\nDDEServerName=AcroViewR17\nAdobeAppQuitTimeout=1\n",
         nullptr,
         nullptr,
         "one.pdf",
         true,
         true,
         "1-Office.pdf",
         {"Adobe Reader was unresponsible for 30 seconds and killed"},
         nullptr,
         1},
        {"UnstartablePath",
         nullptr,
         nullptr,
         group,
         nullptr,
         nullptr,
         "one.pdf",
         false,
         false,
         nullptr,
         {"Could not find installed Adobe Reader or Adobe Acrobat Pro."},
         nullptr,
         0},
        {"Reader10BesideAcrobat11",
         "version=10\n",
         "kind=A\nversion=11\n",
         "[adobeprintplugin]\nDDEServerName=auto\n",
         nullptr,
         nullptr,
         "one.pdf",
         true,
         true,
         "1-Office.pdf",
         {},
         "AcroViewA11",
         2},
        {"StalePerUserName",
         "",
         nullptr,
         group,
         "AcroViewR9",
         nullptr,
         "one.pdf",
         true,
         true,
         "1-Office.pdf",
         {"Could not connect to DDE server. error = 16394"},
         "AcroViewR17",
         2},
        {"NoGroup",
         "",
         nullptr,
         "[common]\nvarnook_mode=auto\n",
         nullptr,
         nullptr,
         "one.pdf",
         false,
         true,
         "1-Office.pdf",
         {},
         nullptr,
         1},
        {"InjectedQuote",
         "",
         nullptr,
         group,
         nullptr,
         nullptr,
         "a\"][AppExit()][FilePrintSilent(\"b.pdf",
         true,
         false,
         nullptr,
         {"Refused to print: the file or printer name holds a quote, a bracket or a control character."},
         nullptr,
         0},
    };
    return table;
}

// Empty parts are dropped, so the line feed that ends a file does not count as one more line.
QStringList linesOf(const QString& path)
{
    return QString::fromUtf8(TestEnv::readFile(path)).split('\n', Qt::SkipEmptyParts);
}

// Gives each row a spool with two printers and a folder for its readers, before the test body
// writes the settings that point to them.
class Printing : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName("TORVEX");
        QCoreApplication::setApplicationName("Zentrel");
        root = TestEnv::root();
        spool = TestEnv::makeDir("spool");
        // Nope is in neither file, which makes it the unknown printer of its row; a row that names
        // no printer expects its job under Office, the default.
        TestEnv::writeFile(spool + "/printers", "Office\nLab\n");
        TestEnv::writeFile(spool + "/default", "Office\n");
        qputenv("ZENTREL_FAKE_SPOOL", spool.toLocal8Bit());
        // The fixture folder goes in front, so a command looked up by name is found there before
        // the system's own; the rest of PATH stays for tools such as pdfinfo.
        qputenv("PATH", (fixtures + "/bin:").toLocal8Bit() + qgetenv("PATH"));
        readers = TestEnv::makeDir("readers");
    }

    // A copy of the stand-in under name, playing what switches say, logging to its journal.
    QString installReader(const QString& name, const QString& switches)
    {
        // The link and its INI file share one path, so each copy has its own switches and journal.
        // The journal key is appended directly to the switches, so these must be empty or end in a
        // line feed: "delay=3\n" gives a delay line and then the journal line.
        const QString path = readers + "/" + name;
        EXPECT_TRUE(QFile::link(standin, path));
        TestEnv::writeFile(path + ".ini", ("[General]\n" + switches + "journal=" + journal(name) + "\n").toUtf8());
        return path;
    }
    QString journal(const QString& name) const { return readers + "/" + name + ".journal"; }

    QString root, spool, readers;
};

TEST_P(Printing, ThroughTheStandInReader)
{
    const Case& c = GetParam();
    // App Paths in the machine settings.
    QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, "TORVEX", "zentrel");
    // Without a reader the App Path is still set, but to a text file: the entry exists and names a
    // real file that cannot be started.
    if (c.reader)
        machine.setValue("AppPaths/AcroRd32.exe", installReader("AcroRd32", c.reader));
    else
        machine.setValue("AppPaths/AcroRd32.exe", TestEnv::writeFile(readers + "/not-a-program", "text"));
    if (c.acrobat)
        machine.setValue("AppPaths/Acrobat.exe", installReader("Acrobat", c.acrobat));
    // Writes the values out now; otherwise they could wait for the event loop or the end of this
    // object, which outlives the load below.
    machine.sync();
    QSettings perUser(QSettings::NativeFormat, QSettings::UserScope, "TORVEX", "zentrel");
    if (c.perUser)
        perUser.setValue("adobeprintplugin/DDEServerName", c.perUser);
    perUser.sync();
    // This row has the same data as DefaultPrinter; the file named fail in the spool is all that
    // sets it apart.
    if (std::string(c.name) == "LpFails")
        TestEnv::writeFile(spool + "/fail", "");

    iniFilePath = TestEnv::writeFile(TestEnv::makeDir("program") + "/zentrel.ini", c.ini);
    // The list is global and may still hold what an earlier row loaded. The settings and the INI
    // path have to be in place before the load that follows.
    printingPlugins.clear();
    EXPECT_EQ(loadPrintingPlugins(pluginFolder), c.loaded);
    if (std::string(c.name) == "NoGroup")
        return;  // init refused: the plug-in is not used

    // The plug-in object itself (the loader hands out the same one).
    QPluginLoader loader(pluginFolder + "/libTessarin.so");
    // The cast gives null both when the library did not load and when its object lacks the
    // interface, so the check below covers both.
    auto* plugin = qobject_cast<PrintPluginInterface*>(loader.instance());
    ASSERT_NE(plugin, nullptr);
    // Loading may itself start a reader; the pid lines present now are subtracted later, so that
    // only those started for printing are compared.
    const int startedAtLoad = c.reader ? linesOf(journal("AcroRd32")).filter("pid ").size() : 0;

    // The name in the InjectedQuote row holds no slash, so it is a valid file name here and the
    // copy succeeds; the refusal must then come from the plug-in.
    const QString document = TestEnv::makeDir("document") + "/" + QString::fromUtf8(c.fileName);
    ASSERT_TRUE(QFile::copy(fixtures + "/one.pdf", document));
    QStringList errors;
    const bool printed =
        c.printer ? plugin->printFileTo(document, c.printer, &errors) : plugin->printFile(document, &errors);
    EXPECT_EQ(printed, c.printed) << errors.join('\n').toStdString();

    // The error texts, in order.
    int from = 0;
    // The position carries over from one text to the next, and a matched error is used up. With
    // errors A, X, B and the texts A, B, the first match leaves it at 1, X is passed over and B
    // matches at 2. A text not found runs it to the end, so the later ones fail too.
    for (const char* text : c.errors) {
        bool found = false;
        for (; from < errors.size() && !found; ++from)
            found = errors[from].startsWith(QString::fromUtf8(text));
        EXPECT_TRUE(found) << text << "\n in:\n" << errors.join('\n').toStdString();
    }
    // The loop above checks nothing when no text is expected, so stray errors would pass unseen
    // without this.
    if (c.errors.empty()) {
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }

    // The job: the same bytes, one page.
    const QStringList jobs = QDir(spool + "/jobs").entryList(QDir::Files);
    // The whole list is compared, so a second job fails as well as a missing one, and the test
    // stops here before it reads a file that may not exist.
    if (c.job) {
        ASSERT_EQ(jobs, QStringList{c.job});
        EXPECT_EQ(TestEnv::readFile(spool + "/jobs/" + c.job), TestEnv::readFile(fixtures + "/one.pdf"));
        QByteArray info;
        EXPECT_EQ(TestEnv::run("pdfinfo", {spool + "/jobs/" + c.job}, &info), 0);
        EXPECT_TRUE(info.contains("Pages:           1")) << info.toStdString();
    } else {
        // A row that expects no job must leave the spool empty, even if printing reported failure.
        EXPECT_TRUE(jobs.isEmpty()) << jobs.join(' ').toStdString();
    }

    // Every reader started has ended; none was asked twice after it got the command.
    QStringList pids;
    for (const QString& name : {QStringLiteral("AcroRd32"), QStringLiteral("Acrobat")})
        pids += linesOf(journal(name)).filter("pid ");
    if (c.readers >= 0) {
        EXPECT_EQ(pids.size() - startedAtLoad, c.readers) << pids.join(',').toStdString();
    }
    // Readers started during the load are checked here too, not only those counted above.
    for (const QString& line : pids) {
        // Skips the four characters of "pid ". An unreadable number becomes 0, and signal 0 to
        // process 0 reaches the test's own group and succeeds, so a malformed line fails the check
        // instead of passing it.
        const pid_t pid = line.mid(4).toInt();
        // Signal 0 delivers nothing and only asks whether the process exists. One that has ended
        // but was not yet waited for still exists, so its parent must have collected it by now.
        EXPECT_NE(::kill(pid, 0), 0) << "reader " << pid << " still runs";
    }

    // Checks the name left for later runs: the stale AcroViewR9 must have become AcroViewR17, and
    // the "auto" row must have settled on AcroViewA11 of the newer Acrobat.
    if (c.storedName) {
        QSettings after(QSettings::NativeFormat, QSettings::UserScope, "TORVEX", "zentrel");
        EXPECT_EQ(after.value("adobeprintplugin/DDEServerName").toString(), c.storedName);
    }
}

// The row's name replaces the default index, so one row can be picked by a filter such as
// Cases/Printing.ThroughTheStandInReader/LpFails.
INSTANTIATE_TEST_SUITE_P(Cases, Printing, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
