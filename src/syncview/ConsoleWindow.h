#pragma once

#include <QMainWindow>
#include <QUrl>

class ContentView;
class QPushButton;

// A plain browser window with a "Back" button above its view, for a developer's web console
// that the toolbox page opens. Its pages get no JavaScript API object.
class ConsoleWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ConsoleWindow(QWidget* parent = nullptr);

    // Loads url in a fresh page of the shared profile.
    void loadUrl(const QUrl& url);

    ContentView* contentView() const { return view; }
    QPushButton* backButton() const { return back; }

public slots:
    // One step back in the view's history; nothing when there is none.
    void handleBackButton();

private:
    ContentView* view;
    QPushButton* back;
};
