#pragma once

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"

#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <new>

// A small configuration for the client-interface tests: ports, devices and tags made
// by name, with the server type and access each test needs.
inline Tag *addTag(Server *root, const QString &port, const QString &device, const QString &name,
                   int serverType, int access)
{
    ServerItem *p = root->childByName(port);
    if (!p)
        p = root->addChild(port, root->childCount());
    ServerItem *d = p->childByName(device);
    if (!d)
        d = p->addChild(device, p->childCount());
    auto *tag = static_cast<Tag *>(d->addChild(name, d->childCount()));
    tag->setServerType(serverType);
    tag->setDeviceType(serverType == Tag::ServerBool ? int(Tag::DeviceBit) : serverType);
    tag->setAccess(access);
    tag->setEnabled(true, false);
    return tag;
}

// Records the write requests of tags, whatever thread they are made in, and answers
// them as the engine would when the device took the value (or, with setOutcome(false),
// refused it). With setThrows(true) the request throws std::bad_alloc in the writer's
// thread instead, as a failed allocation on the way to the device would.
class WriteRecorder
{
public:
    void watch(Tag *tag)
    {
        QObject::connect(tag, &Tag::writeRequest, tag, [this, tag](const QVariant &value, const WriteCompletion &completion) {
            bool ok = true;
            bool throws = false;
            {
                QMutexLocker lock(&m_mutex);
                m_writes.append({tag, value});
                ok = m_ok;
                throws = m_throws;
            }
            if (throws)
                throw std::bad_alloc();
            completion.complete(ok, ok ? QString() : QStringLiteral("refused by the test's device"));
        }, Qt::DirectConnection);
    }
    void setOutcome(bool ok)
    {
        QMutexLocker lock(&m_mutex);
        m_ok = ok;
    }
    void setThrows(bool throws)
    {
        QMutexLocker lock(&m_mutex);
        m_throws = throws;
    }
    QList<QPair<Tag *, QVariant>> writes() const
    {
        QMutexLocker lock(&m_mutex);
        return m_writes;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_writes.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<QPair<Tag *, QVariant>> m_writes;
    bool m_ok = true;
    bool m_throws = false;
};
