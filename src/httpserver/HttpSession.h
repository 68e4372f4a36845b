#pragma once

#include <QByteArray>
#include <QMap>
#include <QVariant>

struct HttpSessionData;

// A set of named values that lives across the requests of one browser, identified by a
// random id. Copies share the same data; a session built without storage is null.
class HttpSession {
public:
    explicit HttpSession(bool canStore = false);
    HttpSession(const HttpSession& other);
    HttpSession& operator=(const HttpSession& other);
    virtual ~HttpSession();

    bool isNull() const { return data == nullptr; }
    QByteArray getId() const;

    QVariant get(const QByteArray& name) const;
    void set(const QByteArray& name, const QVariant& value);
    void remove(const QByteArray& name);
    bool contains(const QByteArray& name) const;
    QMap<QByteArray, QVariant> getAll() const;

    qint64 getLastAccess() const;
    void setLastAccess();

private:
    // Drops this copy's share; true when the data was deleted.
    bool release();

    HttpSessionData* data = nullptr;
};
