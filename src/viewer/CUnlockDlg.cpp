/*
 * Builds a small fixed-size window with a lock picture, an explanation and one button, placed in
 * dialog units that are turned into pixels. The constructor leaves it hidden, and showOnTop brings
 * it up. A click on the button runs accept, which queues the unlock event first and then hides the
 * window.
 */
#include "viewer/CUnlockDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "viewer/CLectornApp.h"
#include "viewer/LectornEvent.h"
#include "viewer/LectornTexts.h"

namespace {

// The template's dialog units at its "Microsoft Sans Serif" 12 point font (9 × 19 pixel base
// units).
int dluX(int units)
{
    // Multiplying before dividing keeps the fraction until the end: 213 units give 1917 / 4 = 479
    // pixels.
    return units * 9 / 4;
}
int dluY(int units)
{
    // A vertical unit is an eighth of the base height, not a quarter: 60 units give 1140 / 8 = 142
    // pixels.
    return units * 19 / 8;
}
QRect dluRect(int x, int y, int width, int height)
{
    return QRect(dluX(x), dluY(y), dluX(width), dluY(height));
}

const int lockPicture = 323;
const int iconPicture = 317;
// Holds a non-ASCII character, so it has to be read with fromUtf8, unlike the font name.
const char captionPrefix[] = "TORVEX Quorvane\u00AEZENTREL - ";
const int fontPoints = 12;
const char fontFamily[] = "Microsoft Sans Serif";

}  // namespace

CUnlockDlg::CUnlockDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      button(new QPushButton(QStringLiteral("Unlock tablet"), this)),
      text(new QLabel(this))
{
    setObjectName(QStringLiteral("LectornUnlockDialog"));
    setModal(false);
    QFont font(QString::fromLatin1(fontFamily));
    font.setPointSize(fontPoints);
    setFont(font);
    setFixedSize(dluX(213), dluY(60));
    const QImage icon = LectornTexts::picture(iconPicture);
    if (!icon.isNull())
        setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    setWindowTitle(QString::fromUtf8(captionPrefix) + LectornTexts::text(LectornTexts::TabletLockedText));

    button->setObjectName(QStringLiteral("unlockButton"));
    button->setDefault(true);
    button->setGeometry(dluRect(82, 40, 53, 13));
    // Connecting by member pointer works without the Q_OBJECT macro, which this class does not
    // have.
    connect(button, &QPushButton::clicked, this, &CUnlockDlg::accept);

    text->setObjectName(QStringLiteral("lockText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setGeometry(dluRect(83, 6, 122, 32));
    text->setText(LectornTexts::text(LectornTexts::TabletLockedExplanation));

    auto* lock = new QLabel(this);
    lock->setObjectName(QStringLiteral("lockPicture"));
    lock->setGeometry(dluRect(12, 11, 21, 19));
    const QImage picture = LectornTexts::picture(lockPicture);
    // Without a picture the label stays empty. A square one is scaled to 45 × 45 inside the 47 ×
    // 45 label.
    if (!picture.isNull())
        lock->setPixmap(
            QPixmap::fromImage(picture.scaled(lock->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void CUnlockDlg::showOnTop()
{
    // Changing a window flag hides a visible widget in Qt, so show has to come after it.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    raise();
    activateWindow();
    repaint();
}

void CUnlockDlg::accept()
{
    // From the GUI thread: the queue's lock makes the push safe; the viewer thread takes it.
    CLectornApp::instance().PushEvent(new Lectorn::Event(Lectorn::ET_UNLOCK));
    // Hides the dialog without deleting it, so showOnTop can bring it up again.
    QDialog::accept();
}
