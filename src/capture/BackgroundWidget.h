#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QPushButton;
class SignPadBackground;
class SignWidget;

// One pad window: a frameless, top-most window over a whole screen that dims it and shows, in
// a graphics scene, the form of a capture (title, signing frame, Confirm, Retry, Cancel and
// Rotate). Over the form's signing frame floats its SignWidget. The scene equals the screen,
// so scene coordinates are screen coordinates.
class BackgroundWidget : public QWidget {
    Q_OBJECT
public:
    BackgroundWidget(SignPadBackground* owner, bool docView, int screen);
    ~BackgroundWidget() override;

    // Shows or hides the button of an action type (EventAction numbers).
    void setButtonVisible(int action, bool visible);
    void centerForm();
    // Places the form's top-left corner at pos (screen coordinates) and shows the window.
    void placeForm(QPoint pos);
    // Where the signing frame lies inside the form: its top-left corner (bottom-right when
    // rotated); (0, 0) without a frame.
    QPoint signFrameOffset() const;
    // Gives the signing frame exactly width × height pixels.
    void setFormSize(int width, int height);
    // Gives back the system window and its drawing buffer of a closed window; showing it again
    // makes them anew.
    void releaseSystemWindow();
    void rotate();
    // A pen click at a screen point: clicks the form's button there (not while rotated).
    bool clickAt(int x, int y);

    SignWidget* signWidget() const { return signWidget_; }
    QGraphicsView* graphicsView() const { return graphicsView_; }
    QWidget* form() const { return form_; }
    // The resource name of the Designer form in use.
    QString formFile() const { return formFile_; }
    QRect screenRect() const { return screenRect_; }
    int screenNumber() const { return screen; }
    bool isPrimary() const { return primary; }
    bool docView() const { return docView_; }
    bool rotated() const { return rotated_; }

public slots:
    // Raises, activates and repaints the window, its form and its SignWidget.
    void update();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The window swallows keys and mouse presses.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setupHolder();
    void loadForm();
    void showWindow();
    QPushButton* buttonOf(int action) const;
    void hideButtons();

    QGraphicsScene* scene = nullptr;
    QWidget* form_ = nullptr;
    QPointer<QWidget> signFrame;
    QPointer<QPushButton> confirmButton;
    QPointer<QPushButton> retryButton;
    QPointer<QPushButton> cancelButton;
    QPointer<QPushButton> rotateButton;
    QPointer<QLabel> signLabel;
    SignPadBackground* owner;
    QRect screenRect_;
    QGraphicsView* graphicsView_ = nullptr;
    QGraphicsProxyWidget* proxy = nullptr;
    SignWidget* signWidget_ = nullptr;
    bool primary = false;
    bool docView_;
    int screen;
    int formWidth = 0;
    int formHeight = 0;
    bool rotated_ = false;
    QString formFile_;

    friend class SignPadBackground;  // sets the title label
};
