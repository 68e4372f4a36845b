// Loading print plug-ins from a plug-ins folder.
#include <gtest/gtest.h>

#include <QFile>

#include "TestEnv.h"
#include "host/PrintingPlugins.h"
#include "host/ServiceHost.h"
#include "printplugin/PrintPluginInterface.h"

namespace {

// Global because a Qt message handler is a plain function pointer and cannot capture a local list.
QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings << message;
}

// Copies the test plug-in built for this kind into the folder: "ready" becomes libprint_ready.so.
// The copy's name is what the loader reports.
QString dropPlugin(const QString& folder, const char* kind)
{
    const QString source = QString(TEST_PLUGIN_DIR) + QString("/libtest_printplugin_%1.so").arg(kind);
    const QString target = folder + QString("/libprint_%1.so").arg(kind);
    EXPECT_TRUE(QFile::copy(source, target)) << source.toStdString();
    return target;
}

}  // namespace

TEST(PrintingPlugins, KeepsOnlyPluginsThatCanPrint)
{
    const QString folder = TestEnv::makeDir("plugins");
    dropPlugin(folder, "ready");
    dropPlugin(folder, "noprint");
    dropPlugin(folder, "noinit");
    TestEnv::writeFile(folder + "/readme.txt", "not a plug-in");
    // The literal is split because E is a hex digit: written as one, the escape would run on past
    // 7f. The file has a library's name and first bytes but cannot be loaded.
    TestEnv::writeFile(folder + "/broken.so",
                       "\x7f"
                       "ELF but not really");
    // Must be set before loading, since init receives this path. The plug-in repeats it in its
    // printFile answer, which is how the test sees what it was given.
    iniFilePath = TestEnv::writeFile(TestEnv::root() + "/zentrel.ini", "[common]\n");

    printingPlugins.clear();
    // Installed just for the load and put back before the checks, so that their own messages are
    // not swallowed.
    QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const bool loaded = loadPrintingPlugins(folder);
    qInstallMessageHandler(previous);

    EXPECT_TRUE(loaded);
    ASSERT_EQ(printingPlugins.size(), 1);
    QStringList answer;
    EXPECT_TRUE(printingPlugins.at(0)->printFile("a.pdf", &answer));
    EXPECT_EQ(answer, QStringList({"printed a.pdf with " + iniFilePath})) << "init got the INI path";

    // The refusing plug-in's reasons are logged, each as a quoted text.
    EXPECT_TRUE(warnings.contains("\"No printer here\"")) << warnings.join('|').toStdString();
    EXPECT_TRUE(warnings.contains("\"No reader either\"")) << warnings.join('|').toStdString();
}

TEST(PrintingPlugins, NothingToLoad)
{
    printingPlugins.clear();
    EXPECT_FALSE(loadPrintingPlugins(TestEnv::root() + "/no-such-folder"));

    const QString folder = TestEnv::makeDir("plugins-refusing");
    dropPlugin(folder, "noinit");
    dropPlugin(folder, "noprint");
    QStringList cannotPrint;
    // The result tells whether a plug-in was kept, not whether a library was found. The one
    // refused by init is missing from the list, which names those failing canPrint.
    EXPECT_FALSE(loadPrintingPlugins(folder, &cannotPrint));
    EXPECT_TRUE(printingPlugins.isEmpty());
    // Found and loaded, but unable to print here: named apart from the plug-ins never loaded.
    EXPECT_EQ(cannotPrint, QStringList{"libprint_noprint.so"});
}
