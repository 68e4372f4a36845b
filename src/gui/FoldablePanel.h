#pragma once

#include <QVariant>
#include <QWidget>
#include <memory>

class QAction;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
namespace Ui {
class FoldablePanel;
}

// A titled panel whose header folds it to the header alone and unfolds it again, animating
// its height and the opacity of its contents.
class FoldablePanel : public QWidget {
    Q_OBJECT
public:
    // Duration of the fold and unfold animations in ms, for all panels.
    static int animationDuration;
    // The part of the parent's height that an unfolded panel leaves to the rest.
    static int reservedHeight;

    FoldablePanel(const QString& title, QWidget* parent, bool folded);
    ~FoldablePanel() override;

    // Appends a button for action to the contents, at most maximumHeight pixels high.
    void addAction(QAction* action, int maximumHeight);
    void addWidget(QWidget* widget);
    void addStretch();
    void addSpacer();

    int headerHeight() const;
    bool isFolded() const { return folded; }
    bool isAnimating() const { return animating; }

    // Folds (true) or unfolds (false) the panel; animationStarted receivers may change the
    // request first. Nothing happens while an animation runs or when already in that state.
    void fold(bool fold);
    void collapse() { fold(true); }
    void expand() { fold(false); }
    void updateIcon();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void animationStarted(bool& fold);
    void animationFinished(bool& fold);

public slots:
    void animationCompleted();
    void valueChanged(QVariant value);

private:
    // Height of the panel while folded: the header and the layout's spacing.
    int foldedHeight() const;

    bool folded;
    bool hovered = false;
    bool animating = false;
    std::unique_ptr<QPropertyAnimation> geometryAnimation;
    QPropertyAnimation* opacityAnimation;
    QGraphicsOpacityEffect* opacityEffect;
    std::unique_ptr<Ui::FoldablePanel> ui;
};
