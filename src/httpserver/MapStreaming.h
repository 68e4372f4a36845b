#pragma once

#include <QDataStream>

// The forwarding forms write a map as its entry count followed by the entries from the
// last key to the first. Read back with plain inserts, this rebuilds the same map, also
// a multi-map whose values of one key keep their order.
template <typename Map>
void writeMapLastFirst(QDataStream& stream, const Map& map)
{
    stream << quint32(map.size());
    for (auto it = map.constEnd(); it != map.constBegin();) {
        --it;
        stream << it.key() << it.value();
    }
}
