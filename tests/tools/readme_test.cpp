// The README's examples, run as they stand: every indented block after a line
// "<!-- example: NAME -->" is run by bash, in README order, in one folder of a fresh HOME that
// holds the build as "build" and the repository's "etc", "tests" and "tools" (so the examples'
// paths work as in a checkout). A block that fails names itself and shows what it printed.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "TestEnv.h"

namespace {

struct Example {
    QString name;
    QString script;
};

std::vector<Example> readmeExamples()
{
    QFile readme(ZENTREL_SOURCE_DIR "/README.md");
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(readme.readAll()).split('\n');
    static const QRegularExpression marker("^<!-- example: ([\\w-]+) -->$");
    std::vector<Example> examples;
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = marker.match(lines[i]);
        if (!match.hasMatch())
            continue;
        Example example{match.captured(1), {}};
        int j = i + 1;
        while (j < lines.size() && lines[j].trimmed().isEmpty())
            ++j;
        // The block: indented lines, blank lines inside it included.
        for (; j < lines.size() && (lines[j].startsWith("    ") || lines[j].trimmed().isEmpty()); ++j)
            example.script += lines[j].mid(4) + '\n';
        examples.push_back(example);
    }
    return examples;
}

}  // namespace

TEST(Readme, ExamplesRunVerbatimInAFreshHome)
{
    const std::vector<Example> examples = readmeExamples();
    ASSERT_GE(examples.size(), 5u) << "the README's examples are marked with <!-- example: NAME -->";

    const QString folder = TestEnv::makeDir("readme");
    ASSERT_TRUE(QFile::link(ZENTREL_BINARY_DIR, folder + "/build"));
    ASSERT_TRUE(QFile::link(ZENTREL_SOURCE_DIR "/etc", folder + "/etc"));
    ASSERT_TRUE(QFile::link(ZENTREL_SOURCE_DIR "/tests", folder + "/tests"));
    ASSERT_TRUE(QFile::link(ZENTREL_SOURCE_DIR "/tools", folder + "/tools"));

    // As a new user in a terminal without a display: no Qt platform chosen for them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "ZENTREL_TEST_QPA"})
        environment.remove(name);
    for (const Example& example : examples) {
        QProcess shell;
        shell.setProcessEnvironment(environment);
        shell.setWorkingDirectory(folder);
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start("bash", {"-e", "-c", example.script});
        ASSERT_TRUE(shell.waitForFinished(120000)) << example.name.toStdString();
        const QByteArray output = shell.readAll();
        EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(shell.exitCode(), 0) << "example " << example.name.toStdString() << ":\n"
                                       << example.script.toStdString() << "printed:\n"
                                       << output.toStdString();
    }
}
