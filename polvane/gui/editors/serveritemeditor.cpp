#include "serveritemeditor.h"

#include "base/iserveritemeditor.h"
#include "config/serveritem.h"
#include "tagedit/tageditor.h"

ServerItemEditor::ServerItemEditor(QWidget *parent)
    : QStackedWidget(parent)
{
    auto *tagEditor = new TagEditor(this);
    m_pages.insert(4, tagEditor);
    addWidget(tagEditor);
    connect(tagEditor, &IServerItemEditor::changed, this, &ServerItemEditor::changed);
}

ServerItemEditor::~ServerItemEditor() = default;

void ServerItemEditor::showItem(ServerItem *item)
{
    if (!item)
        return;
    IServerItemEditor *page = m_pages.value(item->type());
    if (!page)
        return;
    setCurrentWidget(page);
    page->setItem(item);
}

IServerItemEditor *ServerItemEditor::editorFor(int itemType) const
{
    return m_pages.value(itemType);
}

void ServerItemEditor::setPagesEnabled(bool on)
{
    for (IServerItemEditor *page : m_pages)
        page->setEnabled(on);
}
