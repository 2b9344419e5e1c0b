#include "serveritemeditor.h"

#include "deviceeditor.h"
#include "dummyeditor.h"
#include "porteditor.h"

#include "base/iserveritemeditor.h"
#include "config/serveritem.h"
#include "frame/backgroundtask.h"
#include "frame/debuglog.h"

#include <QAbstractItemModel>
#include "tagedit/tageditor.h"

ServerItemEditor::ServerItemEditor(QWidget *parent)
    : QStackedWidget(parent)
    , m_task(new BackgroundTask(this))
{
    setObjectName(QStringLiteral("ServerItemEditor"));
    auto *dummyEditor = new DummyEditor(this);
    auto *deviceEditor = new DeviceEditor(this);
    auto *tagEditor = new TagEditor(this);
    auto *portEditor = new PortEditor(this);
    addPage(ServerItem::ServerKind, dummyEditor);
    addPage(ServerItem::DeviceKind, deviceEditor);
    addPage(ServerItem::TagKind, tagEditor);
    addPage(ServerItem::PortKind, portEditor);

    dummyEditor->loadHelp(QLatin1String(HelpFile));
    deviceEditor->setLiveTask(m_task);
    portEditor->setLiveTask(m_task);
    connect(deviceEditor, &DeviceEditor::deviceTemplateChanged, this, &ServerItemEditor::deviceTemplateChanged);
    connect(deviceEditor, &IServerItemEditor::enabled, this, &ServerItemEditor::itemEnabled);
    connect(portEditor, &IServerItemEditor::enabled, this, &ServerItemEditor::itemEnabled);
    // The tag page runs its own tests; the port and device pages wait while one runs,
    // so that two tests never use one line at once.
    connect(tagEditor, &TagEditor::testingChanged, this, &ServerItemEditor::noteTestedItem);
    connect(m_task, &BackgroundTask::busyChanged, this, &ServerItemEditor::noteTestedItem);
    connect(tagEditor, &TagEditor::testingChanged, this, &ServerItemEditor::updateEnabled);
    connect(tagEditor, &TagEditor::testingChanged, this, &ServerItemEditor::testsChanged);
    // Repeated reads hold their branch from the first read to the last, so the window's
    // commands do not come on between two reads.
    connect(tagEditor, &TagEditor::repeatingChanged, this, &ServerItemEditor::noteTestedItem);
    connect(tagEditor, &TagEditor::repeatingChanged, this, &ServerItemEditor::testsChanged);
    connect(m_task, &BackgroundTask::busyChanged, this, &ServerItemEditor::testsChanged);
    connect(m_task, &BackgroundTask::busyChanged, this, [this](bool busy) {
        updateEnabled();
        emit busyChanged(busy);
    });

    setCurrentWidget(dummyEditor);
    updatePageSizes();
}

ServerItemEditor::~ServerItemEditor()
{
    // Every test still running, the tag page's included, ends while the frame and its
    // pages are whole: the pages go only after this body, and what they send then
    // must not reach a frame that is half gone.
    stopRepeating();
    m_task->waitForFinished();
    if (auto *tagEditor = qobject_cast<TagEditor *>(m_pages.value(ServerItem::TagKind)))
        tagEditor->waitForTest();
    for (IServerItemEditor *page : std::as_const(m_pages))
        disconnect(page, nullptr, this, nullptr);
    disconnect(m_task, nullptr, this, nullptr);
}

void ServerItemEditor::addPage(int itemType, IServerItemEditor *page)
{
    m_pages.insert(itemType, page);
    addWidget(page);
    connect(page, &IServerItemEditor::changed, this, &ServerItemEditor::changed);
}

void ServerItemEditor::showItem(ServerItem *item)
{
    if (!item)
        return;
    IServerItemEditor *page = m_pages.value(item->type());
    if (!page)
        return;
    if (page != currentWidget()) {
        if (auto *tagEditor = qobject_cast<TagEditor *>(currentWidget()))
            tagEditor->stopRepeating();
    }
    setCurrentWidget(page);
    updatePageSizes();
    page->setItem(item);
}

IServerItemEditor *ServerItemEditor::editorFor(int itemType) const
{
    return m_pages.value(itemType);
}

void ServerItemEditor::setPagesEnabled(bool on)
{
    m_pagesEnabled = on;
    updateEnabled();
}

void ServerItemEditor::followModel(const QAbstractItemModel *model)
{
    if (!model || model == m_model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ServerItemEditor::finishTest);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ServerItemEditor::finishTest);
    // A test may walk the child list that an insertion or a move changes (Read All Tags
    // walks its device's tags): those wait as well.
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, &ServerItemEditor::finishTest);
    connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, &ServerItemEditor::finishTest);
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, &ServerItemEditor::finishTest);
}

void ServerItemEditor::finishTest()
{
    auto *tagEditor = qobject_cast<TagEditor *>(m_pages.value(ServerItem::TagKind));
    if (!isBusy())
        return;
    PV_INFO(QStringLiteral("the tree changes while a test runs; the test is waited for"));
    m_task->waitForFinished();
    if (tagEditor)
        tagEditor->waitForTest();
}

void ServerItemEditor::stopRepeating()
{
    if (auto *tagEditor = qobject_cast<TagEditor *>(m_pages.value(ServerItem::TagKind)))
        tagEditor->stopRepeating();
}

bool ServerItemEditor::isBusy() const
{
    const auto *tagEditor = qobject_cast<const TagEditor *>(m_pages.value(ServerItem::TagKind));
    return m_task->isBusy() || (tagEditor && tagEditor->isTesting());
}

void ServerItemEditor::noteTestedItem(bool busy)
{
    // A test is started from the page shown, on the item it shows.
    if (!busy) {
        if (!isBusy() && !repeatingReads())
            m_testedItem = nullptr;
        return;
    }
    if (auto *device = qobject_cast<DeviceEditor *>(currentWidget()))
        m_testedItem = device->device();
    else if (auto *port = qobject_cast<PortEditor *>(currentWidget()))
        m_testedItem = port->port();
    else if (auto *tag = qobject_cast<TagEditor *>(currentWidget()))
        m_testedItem = tag->tag();
}

bool ServerItemEditor::repeatingReads() const
{
    const auto *tagEditor = qobject_cast<const TagEditor *>(m_pages.value(ServerItem::TagKind));
    return tagEditor && tagEditor->isRepeating();
}

bool ServerItemEditor::locksStructure(const ServerItem *item) const
{
    if (!item || !(isBusy() || repeatingReads()))
        return false;
    // Without a known item, any branch may be under test.
    const ServerItem *tested = m_testedItem;
    if (!tested)
        return item->type() != ServerItem::ServerKind;
    while (tested && tested->type() != ServerItem::PortKind)
        tested = tested->parentItem();
    for (const ServerItem *up = item; up; up = up->parentItem()) {
        if (up == tested)
            return true;
    }
    return false;
}

void ServerItemEditor::updateEnabled()
{
    // The port and device pages lock their own fields while a test runs and show that
    // it does; the tag page, whose item a test may be reading, waits as a whole.
    const auto *tagEditor = qobject_cast<const TagEditor *>(m_pages.value(ServerItem::TagKind));
    const bool tagTesting = tagEditor && tagEditor->isTesting();
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        const bool locked = it.key() == ServerItem::TagKind
            ? m_task->isBusy()
            : (tagTesting && (it.key() == ServerItem::DeviceKind || it.key() == ServerItem::PortKind));
        it.value()->setEnabled(m_pagesEnabled && !locked);
    }
}

void ServerItemEditor::updatePageSizes()
{
    // The frame takes the size of the page shown; the manual never widens it.
    const QWidget *current = currentWidget();
    const IServerItemEditor *manual = m_pages.value(ServerItem::ServerKind);
    for (IServerItemEditor *page : std::as_const(m_pages)) {
        if (page == current && page != manual)
            page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        else
            page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    updateGeometry();
}
