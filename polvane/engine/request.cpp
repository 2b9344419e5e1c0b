#include "request.h"

#include "config/tag.h"
#include "frame/debuglog.h"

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
        m_tag->write(m_value);
    else
        m_tag->read();
    const bool ok = m_tag->highlight() == Tag::HighlightGood;
    // The tag's state text says why the device did not take it.
    m_completion.complete(ok, ok ? QString() : m_tag->stateText());
    return ok;
}
