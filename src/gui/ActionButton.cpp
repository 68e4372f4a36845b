/*
 * Measures the label, icon and menu arrow itself and hands the sum to the style as the contents of
 * a push button; the resulting hint also serves as the minimum size.
 */
#include "gui/ActionButton.h"

#include <QAction>
#include <QApplication>
#include <QStyleOptionToolButton>

ActionButton::ActionButton(QAction* action, QWidget* parent) : QToolButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    setDefaultAction(action);
}

QSize ActionButton::sizeHint() const
{
    // Polishing first lets the style's font take effect before the text is measured.
    ensurePolished();
    QStyleOptionToolButton option;
    initStyleOption(&option);

    // An empty button is sized as if it said "BUTTON".
    const QString label = text().isEmpty() ? QStringLiteral("BUTTON") : text();
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, label);
    int w = qMax(0, textSize.width());
    int h = qMax(0, textSize.height());
    if (!icon().isNull()) {
        w += 4 + option.iconSize.width();
        h = qMax(h, option.iconSize.height());
    }
    if (menu())
        w += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
    // A 60x14 text with a 16x16 icon and no menu gives w 80 and h 32, so the style receives 88x32.
    h += 16;
    return style()
        ->sizeFromContents(QStyle::CT_PushButton, &option, QSize(w + 8, h), this)
        .expandedTo(QApplication::globalStrut());
}

QSize ActionButton::minimumSizeHint() const
{
    return sizeHint();
}
