/*
 * Runs the certificate choice as a modal dialog and returns a position in the caller's list. A
 * choose method calls showList, which fills the model, puts the sorting proxy between it and the
 * tree and loads the saved layout; it then sets the message and blocks in exec. The row's
 * Qt::UserRole value carries the list position, so sorting does not change the answer. Two flags
 * govern column widths: sizingColumns marks resizes made by the code, while userSizedColumns stops
 * automatic fitting and lets widths be stored. The layout is saved on acceptance and on cancel.
 */
#include "gui/CertDialog.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>

#include "api/RequestMapper.h"
#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/Translator.h"
#include "signing/CertificateInfo.h"
#include "ui_CertDialog.h"

namespace {

// The two columns whose widths are kept: subject and issuer.
constexpr int keptColumns = 2;
// Earlier versions stored these widths on every close, chosen or not: such a pair is no
// choice of the user's.
constexpr int formerDefaultWidth = 80;

}  // namespace

CertDialog::CertDialog(int language, QWidget* parent)
    : QDialog(parent), form(std::make_unique<Ui::CertDialog>()), language(language), model(language)
{
    form->setupUi(this);
    form->label->setText(Translator::translate(language, 163, "Select Certificate"));
    form->buttonBox->button(QDialogButtonBox::Cancel)->setText(Translator::translate(language, 169, "Cancel"));
    form->buttonBox->button(QDialogButtonBox::Ok)->setText(Translator::translate(language, 168, "OK"));
    setWindowTitle(QStringLiteral("%1 - ").arg(QString::fromUtf8(RequestMapper::productTitle)) +
                   Translator::translate(language, 163, "Select Certificate"));
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    // The header reports resizes by the code and by the user alike; sizingColumns tells them
    // apart. Dragging column 0 or 1 counts as the user's choice, dragging column 2 would not,
    // since its width is not stored.
    connect(form->treeView->header(), &QHeaderView::sectionResized, this, [this](int column) {
        if (!sizingColumns && column < keptColumns)
            userSizedColumns = true;
    });
    // Opening a certificate shows its detail rows: the columns grow to them.
    connect(form->treeView, &QTreeView::expanded, this, [this] { fitColumns(); });
}

// Defaulted here because the unique_ptr needs the complete Ui::CertDialog to delete it, and the
// header only declares that type.
CertDialog::~CertDialog() = default;

QTreeView* CertDialog::tree() const
{
    return form->treeView;
}

void CertDialog::loadSettings()
{
    QSettings& settings = userSettings();
    settings.beginGroup("certdialog");
    const QByteArray geometry = settings.value("geometry").toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QVariant col1 = settings.value("col1");
    const QVariant col2 = settings.value("col2");
    const int column = settings.value("sortby", 0).toInt();
    const int order = settings.value("sortorder", int(Qt::AscendingOrder)).toInt();
    settings.endGroup();
    form->treeView->sortByColumn(column, order == int(Qt::DescendingOrder) ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Both widths must be present. A stored pair of 80 and 80 is ignored and the columns are
    // fitted, while 80 and 120 is restored.
    const bool stored =
        col1.isValid() && col2.isValid() && !(col1.toInt() == formerDefaultWidth && col2.toInt() == formerDefaultWidth);
    if (stored) {
        setColumnWidthQuietly(0, col1.toInt());
        setColumnWidthQuietly(1, col2.toInt());
        // Restored widths count as the user's, so later fitting is off and saveSettings stores
        // them again.
        userSizedColumns = true;
    } else {
        userSizedColumns = false;
        fitColumns();
    }
}

void CertDialog::setColumnWidthQuietly(int column, int width)
{
    sizingColumns = true;
    form->treeView->setColumnWidth(column, width);
    sizingColumns = false;
}

void CertDialog::fitColumns()
{
    QTreeView* view = form->treeView;
    if (userSizedColumns || !view->model())
        return;
    const int columns = view->header()->count();
    int wanted = 0;
    sizingColumns = true;
    for (int column = 0; column + 1 < columns; ++column) {
        view->resizeColumnToContents(column);
        wanted += view->columnWidth(column);
    }
    sizingColumns = false;
    // The last column stretches to the view's edge: what it needs is measured row by row.
    if (columns > 0) {
        int last = view->header()->sectionSizeHint(columns - 1);
        // indexBelow steps through the rows as displayed, including the detail rows of opened
        // certificates, and gives an invalid index after the last one, which ends the loop.
        for (QModelIndex row = view->model()->index(0, 0); row.isValid(); row = view->indexBelow(row))
            last = qMax(last, view->sizeHintForIndex(row.siblingAtColumn(columns - 1)).width());
        wanted += last;
    }
    wanted += 2 * view->frameWidth() + view->verticalScrollBar()->sizeHint().width();
    const int missing = wanted - view->viewport()->width();
    // The dialog only grows here: when the contents need less room, its width stays as it is.
    if (missing <= 0)
        return;
    const QScreen* shownOn = screen();
    const int room = shownOn ? shownOn->availableGeometry().width() : width() + missing;
    // With a width of 600, a viewport of 580 and 900 wanted, 320 are missing: the new width is
    // 920, or 800 on a screen with 800 available.
    const int newWidth = qMin(width() + missing, room);
    if (newWidth > width()) {
        QRect frame = geometry();
        frame.setWidth(newWidth);
        // Widening moves the right edge, so a dialog near the right side of the screen is shifted
        // left with its new width kept.
        if (shownOn && frame.right() > shownOn->availableGeometry().right())
            frame.moveRight(shownOn->availableGeometry().right());
        setGeometry(frame);
    }
}

void CertDialog::saveSettings()
{
    QSettings& settings = userSettings();
    settings.beginGroup("certdialog");
    settings.setValue("geometry", saveGeometry());
    // Without this test fitted widths would be stored, and the next loadSettings would take them
    // for the user's choice and stop fitting.
    if (userSizedColumns) {
        settings.setValue("col1", form->treeView->columnWidth(0));
        settings.setValue("col2", form->treeView->columnWidth(1));
    }
    settings.setValue("sortby", form->treeView->header()->sortIndicatorSection());
    settings.setValue("sortorder", int(form->treeView->header()->sortIndicatorOrder()));
    settings.endGroup();
    settings.sync();
}

void CertDialog::showList(const std::vector<CertificateInfo>* list)
{
    setModal(true);
    sizingColumns = true;
    model.setupModelData(list);
    proxy.setSourceModel(&model);
    proxy.sort(0, Qt::AscendingOrder);
    form->treeView->setModel(&proxy);
    form->treeView->setSortingEnabled(true);
    sizingColumns = false;
    // Loading comes last: the widths and sort order apply to header sections that exist once the
    // view has its model, and fitColumns does nothing without one.
    loadSettings();
}

void CertDialog::setMessage(const std::string& displayMessage, int textNumber, const char* defaultText)
{
    // The caller's message comes from the web page: shown as plain text (the label's
    // format), on a line of its own above the question, so that the two never run together.
    const QString question = Translator::translate(language, textNumber, defaultText);
    if (displayMessage.empty())
        form->label->setText(question);
    else
        form->label->setText(QString::fromUtf8(displayMessage.data(), int(displayMessage.size())) + QLatin1Char('\n') +
                             question);
}

int CertDialog::finish(const std::vector<CertificateInfo>* list, int chosen)
{
    if (chosen < 0) {
        logDebugFormat("Certificate not selected");
        saveSettings();
        return -1;
    }
    const QString current = form->treeView->currentIndex().data(Qt::DisplayRole).toString();
    // A null list or a position past its end leaves the subject empty in the log line and does not
    // affect the returned value.
    const std::string subject =
        list && size_t(chosen) < list->size() ? escapeForLog((*list)[size_t(chosen)].subject) : std::string();
    logDebugFormat("Selected: %d %s %s", chosen, escapeForLog(current).toUtf8().constData(), subject.c_str());
    saveSettings();
    return chosen;
}

int CertDialog::chooseSigningCertificate(const std::vector<CertificateInfo>* list, const std::string& displayMessage)
{
    showList(list);
    setMessage(displayMessage, 158, "Choose certificate to sign with");
    // Restored geometry can bring back a maximised state; showNormal clears it before the dialog
    // runs.
    showNormal();
    raise();
    activateWindow();
    if (exec() != QDialog::Accepted) {
        saveSettings();
        return -1;
    }
    // A position set by selectAndClose takes precedence over the tree's current row. Otherwise the
    // row's own list position is used: if the third certificate sorts to the top, choosing it
    // returns 2.
    int chosen = preselectedIndex;
    if (chosen < 0) {
        const QModelIndex current = form->treeView->currentIndex();
        chosen = current.isValid() ? current.data(Qt::UserRole).toInt() : -1;
    }
    return finish(list, chosen);
}

int CertDialog::chooseCryptCertificate(const std::vector<CertificateInfo>* list, const std::string& displayMessage,
                                       bool forEncryption)
{
    showList(list);
    if (forEncryption)
        setMessage(displayMessage, 155, "Choose certificate to encrypt with");
    else
        setMessage(displayMessage, 156, "Choose certificate to decrypt with");
    activateWindow();
    raise();
    if (exec() != QDialog::Accepted) {
        saveSettings();
        return -1;
    }
    const QModelIndex current = form->treeView->currentIndex();
    return finish(list, current.isValid() ? current.data(Qt::UserRole).toInt() : -1);
}

// Searches the source model's top-level rows in unsorted order, so among equal subjects the first
// in the model wins, however the tree is sorted. Both the current row and preselectedIndex are set
// before accept ends exec, because chooseCryptCertificate reads the former and
// chooseSigningCertificate looks at the latter first.
void CertDialog::selectAndClose(QString certName)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        if (index.data(Qt::DisplayRole).toString() == certName) {
            // The view works with proxy indexes, so the source index has to be mapped before it
            // can become current.
            form->treeView->setCurrentIndex(proxy.mapFromSource(index));
            preselectedIndex = index.data(Qt::UserRole).toInt();
            accept();
            return;
        }
    }
    reject();
}
