#pragma once

#include <QAbstractItemModel>
#include <memory>
#include <vector>

#include "gui/CertificateTreeItem.h"

struct CertificateInfo;

// The certificates offered for a choice, as a tree: one top-level row per certificate
// (subject, issuer, store, and the chain validity when every chain is checked) with five
// detail rows beneath it. Every row answers, in the user role, the position of its
// certificate in the offered list.
class CertificateModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Lists the certificates for signing itself (loadCertificateList); texts in the
    // catalogue language (0..9).
    explicit CertificateModel(int language, QObject* parent = nullptr);
    // Built from list.
    CertificateModel(const std::vector<CertificateInfo>& list, int language, QObject* parent = nullptr);
    ~CertificateModel() override;

    // Replaces the tree by one built from list (null: an empty tree).
    void setupModelData(const std::vector<CertificateInfo>* list);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The store column's text for a store code.
    static QString storeName(int certStore);
    // The chain-validity column's text for a certificate, in language.
    static QString chainValidity(const CertificateInfo& info, int language);
    // The status row's text: one line each for time validity, chain and revocation, in words.
    static QString statusWords(const CertificateInfo& info, int language);

private:
    CertificateTreeItem* itemOf(const QModelIndex& index) const;

    int language;
    std::unique_ptr<CertificateTreeItem> root;
};
