#include "tageditor.h"

#include "config/tag.h"

TagEditor::TagEditor(QWidget *parent)
    : IServerItemEditor(parent)
{
}

TagEditor::~TagEditor() = default;

void TagEditor::setItem(ServerItem *item)
{
    m_tag = qobject_cast<Tag *>(item);
}

Tag *TagEditor::tag() const
{
    return m_tag;
}
