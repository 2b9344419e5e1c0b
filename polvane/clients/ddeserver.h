#pragma once

#include "dde/ddeml.h"

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariant>

class Tag;

// Publishes the active tags to DDE clients: a request answers the tag's current value as
// text, a poke writes the tag. Topic "port_device", item "tag". Exists only while the
// engine runs with DDE on; at most one at a time. Lives in the user-interface thread,
// where the DDE callback runs.
//
// Values go out in the tag's server type, as an OPC read gives them: integers in
// decimal, floating point in the shortest form that reads back the same, booleans as
// "true" or "false"; a value the type cannot hold gives no data. A poke is taken only
// for a writeable tag and only when its text, blanks around it ignored, is a value of
// the server type: an integer in range for the integer types, a finite number in range
// (C locale) for the floating types, "0", "1", "true" or "false" (any case) for bool.
// It is acknowledged once the device has confirmed the write, and not processed when
// the text is refused or the write fails.
class DDEServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DDEServer)

public:
    static constexpr const char *ServiceName = "ZIVOV";

    DDEServer(const QString &serviceName, const QList<Tag *> &tags, QObject *parent = nullptr);
    ~DDEServer() override;

    // A copy of the tag's value, or an invalid value for an unknown key.
    QVariant value(const QString &topic, const QString &item) const;
    // Stores value in the tag and asks for its write (nobody waits for its outcome); an
    // unknown key does nothing.
    void write(const QString &topic, const QString &item, const QVariant &value);
    bool exists(const QString &topic, const QString &item) const;

    static HDDEDATA ddeProc(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2,
                            HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);

private:
    void start();
    Tag *tag(const QString &topic, const QString &item) const;
    HDDEDATA request(const QString &topic, const QString &item, HSZ itemHandle) const;
    HDDEDATA poke(HCONV conversation, const QString &topic, const QString &item, HDDEDATA data);
    // The outcome of the write of a poke on conversation; token tells it from a later one.
    void pokeWritten(HCONV conversation, quint64 token, bool ok, const QString &error);

    // A poke's write that the device has not answered yet. Its conversation waits
    // (CBR_BLOCK); when the answer is here the poke is given to the callback again and
    // answered with it.
    struct PendingPoke
    {
        quint64 token = 0;
        bool done = false;
        bool ok = false;
    };

    QString m_serviceName;
    QHash<HCONV, PendingPoke> m_pokes;
    // Guarded: a server left alive over a stop outlives tags deleted by editing.
    QMap<QString, QPointer<Tag>> m_tagsByKey;
    HSZ m_serviceHandle = nullptr;
};
