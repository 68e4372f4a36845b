#include "signing/WorkerSettings.h"

#include <QMap>
#include <QString>

#include "signing/TrustLists.h"

namespace {

constexpr char separator = '=';

QString keyOf(const Setting::Spec& spec)
{
    return QLatin1String(spec.group) + QLatin1Char('/') + QLatin1String(spec.key);
}

}  // namespace

const std::vector<Setting::Spec>& WorkerSettings::rows()
{
    // What verification, decryption and the downloads they ask for read in the process: the
    // bounds on its input and work, where references may come from, and the limits of the
    // downloads and revocation checks it asks its parent for.
    static const std::vector<Setting::Spec> list{
        Setting::allowedReferenceSources.spec,
        Setting::maxLocalInputSize.spec,
        Setting::maxVerifiedDocumentSize.spec,
        Setting::xmlAttributesPerElement.spec,
        Setting::xmlWorkBytesFactor.spec,
        Setting::xmlWorkBytesFloor.spec,
        Setting::xmlWorkXPathNodesFactor.spec,
        Setting::xmlWorkXPathNodesFloor.spec,
        Setting::downloadTimeout.spec,
        Setting::downloadMaxSize.spec,
        Setting::ldapTimeout.spec,
        Setting::revocationTimeout.spec,
        Setting::acvexLdapHost.spec,
    };
    return list;
}

std::vector<std::string> WorkerSettings::current()
{
    const QMap<QString, QString> values = Setting::valuesOf(rows());
    std::vector<std::string> entries;
    for (const Setting::Spec& spec : rows()) {
        const QString key = keyOf(spec);
        entries.push_back((key + QLatin1Char(separator) + values.value(key)).toStdString());
    }
    return entries;
}

void WorkerSettings::hold(const std::vector<std::string>& entries)
{
    QMap<QString, QString> values;
    for (const std::string& entry : entries) {
        const std::size_t at = entry.find(separator);
        if (at == std::string::npos)
            continue;
        const QString key = QString::fromStdString(entry.substr(0, at));
        for (const Setting::Spec& spec : rows())
            if (keyOf(spec) == key)
                values.insert(key, QString::fromStdString(entry.substr(at + 1)));
    }
    Setting::holdValues(values);
    loadAllowedReferenceSources();
}
