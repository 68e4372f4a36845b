#pragma once

#include <QList>
#include <QObject>

class MirrorChildWidget;
class QMouseEvent;
class QWidget;

// Follows the web engine's pop-ups (the drop-down lists of combo boxes, top-level Qt::Popup
// widgets of the web views) and, while the preview is a MirrorWindow, shows a MirrorChildWidget
// for each at the matching place over the mirror, since the mirror's copy of the display window
// does not hold them. Pen and replayed mouse input on the display page over a pop-up is handed
// to the pop-up: a release becomes a click followed by Return, a move a move.
//
// The content views pass it the child-added and child-removed events they see and the display
// view's mouse events. Process-wide; GUI thread only. Never destroyed by the C++ runtime's
// exit: its mirrors are widgets, which go before the application object does (release()).
class ComboBoxManagerForQalm : public QObject {
    Q_OBJECT
public:
    static ComboBoxManagerForQalm* instance();
    // Deletes the object and its mirrors while the application is still there (the program's
    // shutdown); a later instance() makes a new one.
    static void release();
    ~ComboBoxManagerForQalm() override;

    // Watches widgets added anywhere (child-added) and drops the mirrors of widgets removed
    // (child-removed); other events are ignored.
    void childEvent(QEvent* event);
    // Creates the mirror of a watched pop-up when it is shown; always false.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A mouse event of the display page (positions in the display window, which covers the
    // right-most monitor); true when a pop-up took it.
    bool handleMouseEvent(QMouseEvent* event);
    // The mirrored pop-ups under a screen point, in the order they were mirrored.
    QList<QWidget*> popupsAt(int x, int y) const;
    static bool isPopup(QWidget* widget);
    bool hasMirrors() const { return !mirrors.isEmpty(); }
    const QList<MirrorChildWidget*>& mirrorWidgets() const { return mirrors; }
    // Drops every mirror (a new MirrorWindow is built).
    void removeAll();
    // Copies every pop-up again (after each copy of the display window).
    void repaintAll();

    // The left edge of the right-most monitor at the last release.
    int monitorOffsetX = 0;

private:
    ComboBoxManagerForQalm() = default;
    // Removes the mirrors of child, and those whose pop-up is gone.
    void dropMirrorsOf(QObject* child);

    QList<MirrorChildWidget*> mirrors;
};
