/*
 * Builds a two-level tree of certificates and answers Qt's item-model queries from it. A
 * constructor or setupModelData fills the tree; index then stores the item's pointer in each
 * QModelIndex, and itemOf turns an index back into its item for the other queries. Root owns the
 * items, so replacing it ends the life of the pointers inside older indexes, and that is done only
 * between beginResetModel and endResetModel. The texts are fixed while the tree is built, so a
 * changed setting or status shows only after a rebuild.
 */
#include "gui/CertificateModel.h"

#include <memory>

#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "gui/GuiBridgeRegistration.h"
#include "gui/StatusDialog.h"
#include "signing/CertificateInfo.h"
#include "signing/NameTables.h"

namespace {

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

enum StoreCode { WindowsStore = 1, KeychainStore = 2, FirefoxStore = 3, Pkcs11Store = 4 };

// Status characters: time, chain, signature, revocation.
constexpr size_t timeCheck = 0;
// Position 2, the signature, is not read in this model.
constexpr size_t chainCheck = 1;
constexpr size_t revocationCheck = 3;

// A position past the end reads as 'X', neither '1' nor '0', so a short or empty status counts as
// undecided instead of being read out of bounds: for the status "1" the chain check gives 'X'.
char statusAt(const std::string& status, size_t position)
{
    return position < status.size() ? status[position] : 'X';
}

// The chain column is shown when every chain is checked while listing.
bool chainsChecked()
{
    return Setting::read(Setting::checkAllChains);
}

}  // namespace

CertificateModel::CertificateModel(int language, QObject* parent) : QAbstractItemModel(parent), language(language)
{
    std::vector<CertificateInfo> listed;
    loadCertificateList(listed, DLG_TYPE_SIGNATURE);
    setupModelData(&listed);
}

CertificateModel::CertificateModel(const std::vector<CertificateInfo>& list, int language, QObject* parent)
    : QAbstractItemModel(parent), language(language)
{
    setupModelData(&list);
}

CertificateModel::~CertificateModel() = default;

QString CertificateModel::storeName(int certStore)
{
    switch (certStore) {
        case WindowsStore:
            return QStringLiteral("Windows");
        case KeychainStore:
            return QStringLiteral("Keychain");
        case FirefoxStore:
            return QStringLiteral("Firefox");
        case Pkcs11Store:
            return QStringLiteral("Pkcs#11");
        default:
            return QString();
    }
}

// The dates outrank the chain: with timeValid false the answer is "Not OK" even when the chain
// character is '1'. With valid dates, '1' gives "OK", '0' gives "Not OK", and anything else, such
// as the 'X' of a short status, gives "Unknown".
QString CertificateModel::chainValidity(const CertificateInfo& info, int language)
{
    const char chain = statusAt(info.status, chainCheck);
    if (chain == '1' && info.timeValid)
        return Translator::translate(language, 191, "OK");
    if (chain != '0' && info.timeValid)
        return Translator::translate(language, 193, "Unknown");
    return Translator::translate(language, 192, "Not OK");
}

QString CertificateModel::statusWords(const CertificateInfo& info, int language)
{
    // A listed certificate has rarely been through the checks, but its dates are always
    // known: the time line then follows them rather than saying it could not be told.
    char time = statusAt(info.status, timeCheck);
    if (time != '1' && time != '0')
        time = info.timeValid ? '1' : '0';
    return StatusDialog::checkText(language, time, StatusDialog::TimeValidity) + QLatin1Char('\n') +
           StatusDialog::checkText(language, statusAt(info.status, chainCheck), StatusDialog::Chain) +
           QLatin1Char('\n') +
           StatusDialog::checkText(language, statusAt(info.status, revocationCheck), StatusDialog::Revocation);
}

void CertificateModel::setupModelData(const std::vector<CertificateInfo>* list)
{
    // Views must let go of their indexes before root is replaced below, because those indexes hold
    // raw pointers into the old tree.
    beginResetModel();
    QList<QVariant> header{Translator::translate(language, 159, "Issued to"),
                           Translator::translate(language, 160, "Issued by"),
                           Translator::translate(language, 189, "Store")};
    // The number of headings is also the column count of the top level. Certificate rows carry
    // four values either way; with three headings hasIndex refuses column 3, so the chain text is
    // stored but not reached.
    if (chainsChecked())
        header << Translator::translate(language, 190, "Chain Validity");
    root = std::make_unique<CertificateTreeItem>(header, -1);

    // A null list leaves a root with headings and no rows.
    if (list) {
        const QString serialLabel = Translator::translate(language, 162, "Serial number");
        const QString expiryLabel = Translator::translate(language, 161, "Expiration date");
        const QString subjectLabel = Translator::translate(language, 209, "Subject DN");
        const QString issuerLabel = Translator::translate(language, 210, "Issuer DN");
        const QString statusLabel = Translator::translate(language, 165, "Status");
        for (size_t p = 0; p < list->size(); ++p) {
            const CertificateInfo& info = (*list)[p];
            const int position = int(p);
            CertificateTreeItem* item = root->appendChild(
                {text(info.subject), text(info.issuer), storeName(info.certStore), chainValidity(info, language)},
                position);
            // Detail rows hold label and value in the first two columns; the empty strings pad
            // them to the width of a certificate row.
            item->appendChild({serialLabel, text(info.serialNumber), QString(), QString()}, position);
            item->appendChild({expiryLabel, text(info.expirationDate), QString(), QString()}, position);
            item->appendChild({subjectLabel, text(info.subjectDN), QString(), QString()}, position);
            item->appendChild({issuerLabel, text(info.issuerDN), QString(), QString()}, position);
            item->appendChild({statusLabel, statusWords(info, language), QString(), QString()}, position);
        }
    }
    endResetModel();
}

// An invalid index stands for the root, as Qt's models have it, so callers can pass the parent of
// a top-level row without a special case.
CertificateTreeItem* CertificateModel::itemOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<CertificateTreeItem*>(index.internalPointer()) : root.get();
}

QModelIndex CertificateModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex compares row and column with rowCount and columnCount of this same parent, so
    // coordinates out of range give an invalid index and never reach createIndex.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    CertificateTreeItem* child = itemOf(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex CertificateModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    CertificateTreeItem* parentItem = itemOf(index)->parentItem();
    // The root has no index of its own; a certificate row therefore reports an invalid parent,
    // while a detail row reports its certificate row in column 0.
    if (!parentItem || parentItem == root.get())
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int CertificateModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, by Qt's convention for trees. An invalid parent has column -1
    // and so passes on to the root.
    if (parent.column() > 0)
        return 0;
    return itemOf(parent)->childCount();
}

int CertificateModel::columnCount(const QModelIndex& parent) const
{
    // The width comes from the parent's own values: three or four headings for the top level, four
    // values below a certificate.
    return itemOf(parent)->valueCount();
}

QVariant CertificateModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const CertificateTreeItem* item = itemOf(index);
    if (role == Qt::DisplayRole)
        return item->value(index.column());
    // The answer does not depend on the column, so a selection may be read from whichever cell was
    // clicked.
    if (role == Qt::UserRole)
        return item->certIndex();
    return QVariant();
}

Qt::ItemFlags CertificateModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractItemModel::flags(index);
}

QVariant CertificateModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The root's values serve as the headings; a section out of range gives an invalid QVariant.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return root->value(section);
    return QVariant();
}
