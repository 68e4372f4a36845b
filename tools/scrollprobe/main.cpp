/*
 * Shows a tall label in a small scroll area at the top left of the screen and reports on standard
 * output where the scroll bar's thumb lies and each value the bar changes to. The thumb line gives
 * global x, global y, width and height, so a program that drives the pointer can read where to
 * press and then follow the values. The event loop ends after the seconds given as first argument,
 * or 20.
 */
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 20;
    QScrollArea area;
    area.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto* content = new QLabel("content");
    content->setFixedSize(300, 3000);
    area.setWidget(content);
    area.setGeometry(0, 0, 320, 400);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QObject::connect(area.verticalScrollBar(), &QScrollBar::valueChanged, [](int value) {
        std::printf("value %d\n", value);
        // Flushed per line, because standard output into a pipe is otherwise held back until its
        // buffer fills.
        std::fflush(stdout);
    });
    area.show();
    // Waits 300 ms so that the shown window has its layout before the thumb is measured.
    QTimer::singleShot(300, [&area] {
        QScrollBar* bar = area.verticalScrollBar();
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        // The style answers in the bar's own coordinates, hence the mapping to global ones below.
        const QRect thumb =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        const QPoint global = bar->mapToGlobal(thumb.topLeft());
        std::printf("thumb %d %d %d %d\n", global.x(), global.y(), thumb.width(), thumb.height());
        std::fflush(stdout);
    });
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec();
}
