/*
 * Holds one tree node that owns its children and points back to its parent without owning it.
 * Destroying the root therefore frees the whole tree, and a pointer to a node is good only as long
 * as its root lives.
 */
#include "gui/CertificateTreeItem.h"

#include <utility>

CertificateTreeItem::CertificateTreeItem(QList<QVariant> values, int certIndex, CertificateTreeItem* parent)
    : values(std::move(values)), parent(parent), certificateIndex(certIndex)
{
}

CertificateTreeItem* CertificateTreeItem::appendChild(QList<QVariant> childValues, int certIndex)
{
    // Each child is allocated separately, so the returned pointer stays valid when the vector
    // grows.
    children.push_back(std::make_unique<CertificateTreeItem>(std::move(childValues), certIndex, this));
    return children.back().get();
}

CertificateTreeItem* CertificateTreeItem::child(int row) const
{
    if (row < 0 || size_t(row) >= children.size())
        return nullptr;
    return children[size_t(row)].get();
}

int CertificateTreeItem::childCount() const
{
    return int(children.size());
}

int CertificateTreeItem::valueCount() const
{
    return values.size();
}

QVariant CertificateTreeItem::value(int column) const
{
    return values.value(column);
}

CertificateTreeItem* CertificateTreeItem::parentItem() const
{
    return parent;
}

int CertificateTreeItem::row() const
{
    if (!parent)
        return 0;
    // The row is searched for, not stored, so the cost grows with the number of siblings.
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i) == this)
            return i;
    }
    return 0;
}

int CertificateTreeItem::certIndex() const
{
    return certificateIndex;
}
