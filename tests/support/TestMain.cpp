// Test main: a private HOME and XDG folders per test process, headless Qt, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

int main(int argc, char** argv)
{
    // QTemporaryDir replaces the six X with characters of its own, so test processes running side
    // by side get separate folders. Declared before app, root is destroyed after it, so the folder
    // is removed only once Qt has shut down.
    QTemporaryDir root(QDir::tempPath() + "/zentrel-test-XXXXXX");
    root.setAutoRemove(qEnvironmentVariableIsEmpty("ZENTREL_KEEP_TEST_DIRS"));
    const QString base = root.path();
    const struct {
        const char* var;
        const char* sub;
    } folders[] = {{"HOME", "home"},
                   {"XDG_CONFIG_HOME", "home/.config"},
                   {"XDG_DATA_HOME", "home/.local/share"},
                   {"XDG_CACHE_HOME", "home/.cache"},
                   {"XDG_RUNTIME_DIR", "run"},
                   {"XDG_CONFIG_DIRS", "etc-xdg"}};
    // The environment has to be complete before QApplication is constructed, since Qt picks its
    // platform plugin from it there. Owner-only rights matter for XDG_RUNTIME_DIR, which Qt checks
    // and warns about.
    for (const auto& f : folders) {
        const QString path = base + "/" + f.sub;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(f.var, path.toLocal8Bit());
    }
    qputenv("ZENTREL_TEST_ROOT", base.toLocal8Bit());
    qputenv("SOFTHSM2_CONF", (base + "/softhsm2.conf").toLocal8Bit());
    // Headless unless the test runs on an X server of its own (tests/support/xvfb-test).
    const QByteArray platform = qgetenv("ZENTREL_TEST_QPA");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("ZENTREL_ALLOW_ROOT", "1");

    // Qt takes this attribute only before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
