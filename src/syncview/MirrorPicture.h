#pragma once

#include <QImage>
#include <QWidget>

// Shows a picture that its owner keeps and changes in place: it repaints only what it is asked
// to, straight from the owner's image, with no copy per change. Leaves every input event to
// the window below it.
class MirrorPicture : public QWidget {
    Q_OBJECT
public:
    // image (not owned) must outlive the widget.
    MirrorPicture(const QImage* image, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage* image;
};
