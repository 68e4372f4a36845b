/*
 * Builds and shows a warning window whose restart button runs a function registered once for the
 * whole process. The registered function is guarded by a mutex, so registering and clicking may
 * happen on different threads. The kind given at creation decides whether the close button is
 * offered and which message is logged on closing.
 */
#include "syncview/QWarningWidget.h"

#include <QCloseEvent>
#include <QPixmap>
#include <algorithm>
#include <mutex>

#include "api/RequestMapper.h"
#include "base/LogFormat.h"
#include "base/Translator.h"
#include "ui_WarningWidget.h"

namespace {

constexpr int kRestartText = 532;
constexpr int kCloseText = 533;

std::mutex restartLock;
// A function-local static is built on first use, so registering works even during the start-up of
// other static objects.
std::function<void()>& restartFunction()
{
    static std::function<void()> restart;
    return restart;
}

}  // namespace

QWarningWidget::QWarningWidget(int kind, QWidget* parent) : QWidget(parent), kind_(kind), ui(new Ui::WarningWidget)
{
    ui->setupUi(this);
    connect(ui->restartButton, &QPushButton::clicked, this, &QWarningWidget::restartClicked);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
}

// Defined here because the unique_ptr needs the complete Ui::WarningWidget to delete it, and the
// header only declares that type.
QWarningWidget::~QWarningWidget() = default;

std::function<void()> QWarningWidget::setRestartFunction(std::function<void()> restart)
{
    std::lock_guard<std::mutex> lock(restartLock);
    // The swap leaves the previous function in the parameter, which is returned; a caller can put
    // it back later.
    std::swap(restartFunction(), restart);
    return restart;
}

QWarningWidget* QWarningWidget::showWarningWidget(const QString& text, int kind)
{
    // The warning picture is the resource library's, shared with the update program.
    Q_INIT_RESOURCE(icons);
    auto* widget = new QWarningWidget(kind);
    widget->setWindowTitle(QStringLiteral("%1").arg(QString::fromUtf8(RequestMapper::productTitle)));
    widget->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowCloseButtonHint);
    // The text is parsed as markup, so a literal < or & in it has to be escaped by the caller.
    widget->ui->msgLabel->setTextFormat(Qt::RichText);
    widget->ui->msgLabel->setOpenExternalLinks(true);
    widget->ui->msgLabel->setText(text);
    widget->ui->imgLabel->setPixmap(QPixmap(QStringLiteral(":src/updater/icons/big_icons/warning_icon.png")));
    widget->ui->restartButton->setText(Translator::translate(kRestartText, QStringLiteral("Restart")));
    if (kind == WrongDisplays)
        widget->ui->closeButton->hide();
    else
        widget->ui->closeButton->setText(Translator::translate(kCloseText, QStringLiteral("Close")));
    // The form's height holds a short message only; word-wrapped text cannot widen the window,
    // so a longer message makes it taller (up to the form's maximum) instead of being cut off.
    const int needed = widget->heightForWidth(widget->width());
    // heightForWidth gives -1 when the height does not depend on the width, and the size then
    // stays. With 300 needed, a height of 180 and a maximum of 250, the window becomes 250 high.
    if (needed > widget->height())
        widget->resize(widget->width(), std::min(needed, widget->maximumHeight()));
    widget->showNormal();
    widget->activateWindow();
    widget->raise();
    return widget;
}

void QWarningWidget::restartClicked()
{
    // The function is copied under the lock and called after releasing it. The mutex is not
    // recursive, so a restart that itself calls setRestartFunction would otherwise deadlock.
    std::function<void()> restart;
    {
        std::lock_guard<std::mutex> lock(restartLock);
        restart = restartFunction();
    }
    if (restart)
        restart();
    else
        logFormat(QtWarningMsg, "QWarningWidget: no restart registered");
}

void QWarningWidget::closeEvent(QCloseEvent* event)
{
    // The close button arrives here too, through QWidget::close. Another kind closes without a log
    // line.
    if (kind_ == NoTablet)
        logFormat(QtInfoMsg, "No tablet recognized warning window has been closed by user!");
    else if (kind_ == WrongDisplays)
        logFormat(QtInfoMsg, "Wrong number of displays detected warning window has been closed by user!");
    event->accept();
}
