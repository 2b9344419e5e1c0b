#pragma once

#include "config/writecompletion.h"

#include <QObject>
#include <QVariant>

class Tag;

// One Modbus exchange of the engine: read one tag, or write one value to one tag.
// Its priority is always its tag's "priority", for reads and writes alike.
class Request : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Request)

public:
    enum RequestType { Read = 0, Write = 1 };

    Request() = default;
    ~Request() override = default;

    RequestType requestType() const { return m_type; }
    void setType(RequestType type) { m_type = type; }
    Tag *tag() const { return m_tag; }
    // Also takes the tag's priority.
    void setTag(Tag *tag);
    QVariant value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }
    int priority() const { return m_priority; }
    // The order in which the worker's queue took the request: equal priorities run
    // in that order, so that a tag's writes reach the device in the order they came.
    quint64 sequence() const { return m_sequence; }
    void setSequence(quint64 sequence) { m_sequence = sequence; }
    // A write's answer to the client that asked for it: given by process(), or, for a
    // request that never runs, when the request is destroyed.
    void setCompletion(const WriteCompletion &completion) { m_completion = completion; }

public slots:
    // Performs the exchange in the calling thread (the worker's); true when the tag's
    // last state is good afterwards. Answers the completion with the outcome.
    bool process();

public:
    // The state code the exchange of process() left on the tag; 0 when it made none
    // (no tag, or an access type that does not allow the request).
    int exchangeState() const { return m_exchangeState; }
    // Answers the request without an exchange because its device is set aside: a read
    // leaves the tag in the time-out state with `reason` and without a value, a write
    // is refused with `reason`.
    void refuse(const QString &reason);

private:
    Tag *m_tag = nullptr;
    RequestType m_type = Read;
    QVariant m_value;
    int m_priority = 0;
    quint64 m_sequence = 0;
    WriteCompletion m_completion;
    int m_exchangeState = 0;
};
