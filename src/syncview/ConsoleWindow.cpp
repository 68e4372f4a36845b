/*
 * Lays out a button above a web view and ties the button's release to a step back in the view's
 * history. The constructor builds both widgets and starts the view on a fixed address through
 * setUrl. Later addresses go through loadUrl to ContentView::load, which makes a new page for each
 * one.
 */
#include "syncview/ConsoleWindow.h"

#include <QGridLayout>
#include <QPushButton>

#include "syncview/ContentView.h"

namespace {

constexpr int layoutSpacing = 6;
constexpr int layoutMargin = 11;
constexpr int windowWidth = 900;
constexpr int windowHeight = 900;
const QRect backButtonGeometry(100, 100, 200, 50);
const char* const initialPage = "http://localhost:13051";

}  // namespace

ConsoleWindow::ConsoleWindow(QWidget* parent) : QMainWindow(parent)
{
    auto* central = new QWidget(this);
    central->setObjectName("centralWidget");
    auto* grid = new QGridLayout(central);
    grid->setObjectName("gridLayout");
    grid->setSpacing(layoutSpacing);
    grid->setContentsMargins(layoutMargin, layoutMargin, layoutMargin, layoutMargin);
    // With a null first argument the view has no object to publish, so newPage never creates a web
    // channel for pages loaded here.
    view = new ContentView(nullptr, central);
    view->setObjectName("contentView");
    view->setContextMenuPolicy(Qt::NoContextMenu);
    back = new QPushButton(tr("Back"), this);
    back->setGeometry(backButtonGeometry);

    resize(windowWidth, windowHeight);
    // The view's own first page: no channel, no prepared profile.
    view->setUrl(QUrl(initialPage));
    connect(back, &QPushButton::released, this, &ConsoleWindow::handleBackButton);
    grid->addWidget(back, 0, 0);
    grid->addWidget(view, 1, 0);
    setCentralWidget(central);
    setWindowTitle("Console");
}

void ConsoleWindow::loadUrl(const QUrl& url)
{
    view->load(url);
}

void ConsoleWindow::handleBackButton()
{
    view->back();
}
