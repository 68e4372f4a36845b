// The PIN dialog: asked on the GUI thread or from another thread, it hands back exactly what
// was typed (UTF-8) or nothing when cancelled, though its own copies are wiped on the way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <thread>

#include "GuiTestSupport.h"
#include "TestEnv.h"
#include "gui/PinDialog.h"

namespace {

// Answers the next PIN dialog once it shows: types text into it and accepts, or cancels.
// Records the title, the label and whether the input was masked.
struct Answerer {
    QString typed;
    bool cancel = false;
    QString title, label;
    bool masked = false;
    bool seen = false;

    void arm()
    {
        QTimer::singleShot(50, qApp, [this] { poll(); });
    }
    void poll()
    {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            arm();
            return;
        }
        seen = true;
        title = dialog->windowTitle();
        label = dialog->labelText();
        masked = dialog->textEchoMode() == QLineEdit::Password;
        auto* edit = dialog->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        for (const QChar c : typed)
            edit->insert(QString(c));
        TestEnv::processEventsFor(100);  // painted before the picture is taken
        GuiTest::screenshot(cancel ? "pin-dialog-cancel" : "pin-dialog");
        if (cancel)
            dialog->reject();
        else
            dialog->accept();
    }
};

}  // namespace

TEST(PinDialog, AnswersTheTypedPinOrNothing)
{
    struct Case {
        const char* what;
        QString typed;
        bool cancel;
        bool fromThread;
        int result;
        std::string pin;
    } cases[] = {
        {"GUI thread", QStringLiteral("1234"), false, false, 1, "1234"},
        {"other thread", QStringLiteral("pässwörd 42"), false, true, 1, "p\xc3\xa4ssw\xc3\xb6rd 42"},
        {"cancelled", QStringLiteral("9999"), true, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answerer answerer;
        answerer.typed = c.typed;
        answerer.cancel = c.cancel;
        answerer.arm();
        std::string pin;
        int result = -1;
        if (c.fromThread) {
            std::atomic<bool> done{false};
            std::thread asker([&] {
                result = showPinDialog(pin, "Please enter PIN for the token test");
                done = true;
            });
            EXPECT_TRUE(TestEnv::waitFor([&] { return done.load(); }, 20000));
            asker.join();
        } else {
            result = showPinDialog(pin, "Please enter PIN for the token test");
        }
        EXPECT_TRUE(answerer.seen);
        EXPECT_EQ(answerer.title, "Enter PIN");
        EXPECT_EQ(answerer.label, "Please enter PIN for the token test");
        EXPECT_TRUE(answerer.masked);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(pin, c.pin);
    }
}
