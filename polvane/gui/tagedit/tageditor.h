#pragma once

#include "base/iserveritemeditor.h"

#include <QPointer>

class Tag;

// The property page of a tag.
class TagEditor : public IServerItemEditor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TagEditor)

public:
    explicit TagEditor(QWidget *parent = nullptr);
    ~TagEditor() override;

    void setItem(ServerItem *item) override;
    Tag *tag() const;

private:
    QPointer<Tag> m_tag;
};
