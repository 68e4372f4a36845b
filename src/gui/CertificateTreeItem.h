#pragma once

#include <QList>
#include <QVariant>
#include <memory>
#include <vector>

// One node of the certificate tree: its text per column, its children (owned), and the
// position of its certificate in the list the caller offered (-1 for the root).
class CertificateTreeItem {
public:
    CertificateTreeItem(QList<QVariant> values, int certIndex, CertificateTreeItem* parent = nullptr);
    CertificateTreeItem(const CertificateTreeItem&) = delete;
    CertificateTreeItem& operator=(const CertificateTreeItem&) = delete;

    // Appends a child and returns it.
    CertificateTreeItem* appendChild(QList<QVariant> values, int certIndex);
    // The child at row, or null when out of range.
    CertificateTreeItem* child(int row) const;
    int childCount() const;
    int valueCount() const;
    // The value at column; invalid when out of range.
    QVariant value(int column) const;
    CertificateTreeItem* parentItem() const;
    // Position among the parent's children; 0 for the root.
    int row() const;
    int certIndex() const;

private:
    std::vector<std::unique_ptr<CertificateTreeItem>> children;
    QList<QVariant> values;
    CertificateTreeItem* parent;
    int certificateIndex;
};
