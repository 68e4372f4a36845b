/*
 * Folds and unfolds a titled panel by animating its geometry and the opacity of its contents
 * together. A click on the header arrives through an event filter on the application and calls
 * fold, which announces the request, sets both animations up and starts them. Each geometry step
 * passes through valueChanged, which pins the height, and the end of that animation runs
 * animationCompleted, which flips the folded state and announces it. While animating is set,
 * further requests have no effect.
 */
#include "gui/FoldablePanel.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QPropertyAnimation>
#include <QSpacerItem>

#include "gui/ActionButton.h"
#include "ui_FoldablePanel.h"

int FoldablePanel::animationDuration = 300;
int FoldablePanel::reservedHeight = 100;

namespace {

// Contents of a folded panel are faded to almost, not quite, nothing.
constexpr qreal kFoldedOpacity = 0.001;

}  // namespace

FoldablePanel::FoldablePanel(const QString& title, QWidget* parent, bool folded)
    : QWidget(parent),
      folded(folded),
      geometryAnimation(std::make_unique<QPropertyAnimation>(this, "geometry")),
      opacityAnimation(nullptr),
      opacityEffect(new QGraphicsOpacityEffect(this)),
      ui(std::make_unique<Ui::FoldablePanel>())
{
    Q_INIT_RESOURCE(icons);
    ui->setupUi(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->contents->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    ui->contents->setAttribute(Qt::WA_TranslucentBackground);
    ui->headerLabel->setText(title);

    geometryAnimation->setDuration(animationDuration);
    geometryAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    ui->contents->setGraphicsEffect(opacityEffect);
    opacityAnimation = new QPropertyAnimation(opacityEffect, "opacity", this);
    opacityAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(geometryAnimation.get(), &QPropertyAnimation::finished, this, &FoldablePanel::animationCompleted);
    connect(geometryAnimation.get(), &QPropertyAnimation::valueChanged, this, &FoldablePanel::valueChanged);

    ui->verticalLayout->setSpacing(4);
    // A panel that starts folded is put straight into the state a finished fold leaves: faded,
    // hidden and fixed at the folded height.
    if (folded) {
        opacityEffect->setOpacity(kFoldedOpacity);
        ui->contents->hide();
        setFixedHeight(foldedHeight());
    } else {
        opacityEffect->setOpacity(1.0);
    }
    updateIcon();
    // Installed on the application, the filter sees events of other widgets too, so eventFilter
    // first picks out the header's label and icon.
    qApp->installEventFilter(this);
}

FoldablePanel::~FoldablePanel()
{
    qApp->removeEventFilter(this);
}

int FoldablePanel::headerHeight() const
{
    return ui->header->height();
}

// Uses the header's maximum height, not its current one, so the result does not depend on a layout
// pass having run; the constructor already needs it. A maximum of 24 with the spacing of 4 would
// give 28.
int FoldablePanel::foldedHeight() const
{
    return ui->header->maximumHeight() + ui->verticalLayout->spacing();
}

void FoldablePanel::addAction(QAction* action, int maximumHeight)
{
    auto* button = new ActionButton(action, this);
    button->setMaximumHeight(maximumHeight);
    ui->layout->addWidget(button);
}

void FoldablePanel::addWidget(QWidget* widget)
{
    ui->layout->addWidget(widget);
}

void FoldablePanel::addStretch()
{
    ui->layout->addStretch(0);
}

void FoldablePanel::addSpacer()
{
    ui->layout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Expanding));
}

void FoldablePanel::updateIcon()
{
    const char* name =
        hovered ? (folded ? ":/icons/UnfoldOver" : ":/icons/FoldOver") : (folded ? ":/icons/Unfold" : ":/icons/Fold");
    ui->headerIcon->setPixmap(QPixmap(QString::fromLatin1(name)));
}

// Returns false in every case, so the watched widgets still get their events.
bool FoldablePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != ui->headerLabel && watched != ui->headerIcon)
        return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            // fold would refuse as well, but only after emitting animationStarted; testing here
            // keeps receivers from hearing of a click that cannot take effect.
            if (!animating)
                fold(!folded);
            break;
        case QEvent::Enter:
            // Only the icon shows the hover picture; entering the label turns it off.
            hovered = watched == ui->headerIcon;
            updateIcon();
            break;
        case QEvent::Leave:
            hovered = false;
            updateIcon();
            break;
        default:
            break;
    }
    return false;
}

void FoldablePanel::fold(bool fold)
{
    // Emitted before the tests below because a receiver may change fold through the reference,
    // which needs a direct connection. A receiver that turns an unfold of a folded panel into a
    // fold thereby cancels it: fold then equals folded.
    emit animationStarted(fold);
    if (fold == folded || animating)
        return;
    animating = true;
    const QRect start = geometry();
    QRect end = start;
    geometryAnimation->setStartValue(start);
    if (fold) {
        end.setHeight(foldedHeight());
        opacityAnimation->setStartValue(1.0);
        opacityAnimation->setEndValue(kFoldedOpacity);
    } else {
        // With a parent 500 high and reservedHeight 36 the panel opens to 464. The lower bound
        // keeps a small parent from giving less than the folded height; without a parent the
        // current height stays.
        const int available = parentWidget() ? parentWidget()->height() - reservedHeight : start.height();
        end.setHeight(qMax(foldedHeight(), available));
        opacityAnimation->setStartValue(kFoldedOpacity);
        opacityAnimation->setEndValue(1.0);
        // The contents must be visible before the fade-in starts, or there would be nothing to see
        // of it.
        ui->contents->show();
    }
    geometryAnimation->setEndValue(end);
    geometryAnimation->setDuration(animationDuration);
    opacityAnimation->setDuration(animationDuration);
    opacityAnimation->start();
    geometryAnimation->start();
}

void FoldablePanel::valueChanged(QVariant value)
{
    // The parent's layout follows the animated height instead of undoing it.
    setFixedHeight(value.toRect().height());
    if (QWidget* parent = parentWidget()) {
        if (parent->layout())
            parent->layout()->update();
        parent->repaint();
    }
}

void FoldablePanel::animationCompleted()
{
    // Cleared before animationFinished goes out, so a receiver can start the next fold at once.
    animating = false;
    folded = !folded;
    ui->contents->setVisible(!folded);
    if (folded) {
        setFixedHeight(foldedHeight());
    } else {
        // An open panel takes whatever room the parent's layout leaves it.
        setMinimumHeight(0);
        // Lifts the fixed height set during the animation; otherwise the panel would stay at its
        // last animated size when the parent is resized.
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    if (QWidget* parent = parentWidget()) {
        if (parent->layout())
            parent->layout()->update();
    }
    updateIcon();
    // Receivers get a reference to this copy and so cannot alter the panel's own state.
    bool nowFolded = folded;
    emit animationFinished(nowFolded);
}
