#include "request.h"

#include "config/tag.h"
#include "frame/debuglog.h"
#include "modbus/exchangeinterrupt.h"
#include "modbus/tagexchange.h"

void Request::setTag(Tag *tag)
{
    m_tag = tag;
    m_priority = tag ? tag->priority() : 0;
}

bool Request::process()
{
    if (!m_tag) {
        m_completion.complete(false, QStringLiteral("no tag to write"));
        return false;
    }
    PV_INFO(QStringLiteral("processing tag '%1'").arg(m_tag->path()));
    const int access = m_tag->access();
    const bool allowed = m_type == Read ? Tag::accessAllowsRead(access) : Tag::accessAllowsWrite(access);
    if (!allowed) {
        const QString error = QStringLiteral("can't process tag '%1', incompatible access type and request type")
                                  .arg(m_tag->path());
        PV_ERR(error);
        m_completion.complete(false, error);
        return false;
    }
    if (m_type == Write)
        TagExchange::write(m_tag, m_value);
    else
        TagExchange::read(m_tag);
    if (ExchangeInterrupt::cutShort()) {
        // Polling stopped before the device answered: nothing is known of the request.
        m_exchangeState = 0;
        m_completion.complete(false, QStringLiteral("polling stopped before the device answered"));
        return false;
    }
    m_exchangeState = m_tag->stateInfo().state;
    const bool ok = m_tag->highlight() == Tag::HighlightGood;
    // The tag's state text says why the device did not take it.
    m_completion.complete(ok, ok ? QString() : m_tag->stateText());
    return ok;
}

void Request::refuse(const QString &reason)
{
    if (!m_tag) {
        m_completion.complete(false, reason);
        return;
    }
    // Said once while it holds: a device set aside for a while has its tags refused
    // at every period, and their error counts and listeners need to hear it once.
    const ServerItem::StateInfo info = m_tag->stateInfo();
    if (info.state != ServerItem::StateTimeout || info.stateText != reason)
        m_tag->setState(ServerItem::StateTimeout, reason);
    if (m_tag->value().isValid())
        m_tag->setValue(QVariant());
    if (m_type == Write) {
        const QString line = Tag::tr("error writing tag '%1' - %2").arg(m_tag->path(), reason);
        PV_ERR(line);
        emit m_tag->modbusMessage(line);
    }
    m_completion.complete(false, reason);
}
