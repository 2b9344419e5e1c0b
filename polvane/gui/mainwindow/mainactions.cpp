/*
 * Makes the window's QAction objects and lays them out on a fixed tool bar. setup() has to run
 * first, because retranslate() and setEditingEnabled() use the pointers it fills. It leaves the
 * actions and the tool bar without texts, so retranslate() is needed once after it and again after
 * each language change. setEditingEnabled() then switches the editing commands as a block, and the
 * window narrows them by selection and document state.
 */
#include "mainactions.h"

#include <QAction>
#include <QIcon>
#include <QMainWindow>
#include <QToolBar>

namespace {

// The object name is what lookups such as findChild() use, so it has to stay stable. The icon name
// becomes a resource path: "copy" gives ":/icons/copy.png". With a theme name the desktop theme's
// icon is preferred and the resource is the fallback; with nullptr the resource is used directly.
QAction *makeAction(QMainWindow *window, const char *name, const char *iconName, const char *themeName)
{
    auto *action = new QAction(window);
    action->setObjectName(QLatin1String(name));
    const QIcon own(QStringLiteral(":/icons/%1.png").arg(QLatin1String(iconName)));
    action->setIcon(themeName ? QIcon::fromTheme(QLatin1String(themeName), own) : own);
    return action;
}

} // namespace

void MainActions::setup(QMainWindow *window)
{
    newConfig = makeAction(window, "actionNew", "new", "document-new");
    open = makeAction(window, "actionOpen", "open", "document-open");
    save = makeAction(window, "actionSave", "save", "document-save");
    saveAs = makeAction(window, "actionSaveAs", "saveas", "document-save-as");
    close = makeAction(window, "actionClose", "remove", "document-close");
    copy = makeAction(window, "actionCopy", "copy", "edit-copy");
    cut = makeAction(window, "actionCut", "cut", "edit-cut");
    paste = makeAction(window, "actionPaste", "paste", "edit-paste");
    settings = makeAction(window, "actionSettings", "settings", "preferences-system");
    add = makeAction(window, "actionAdd", "add", "list-add");
    remove = makeAction(window, "actionRemove", "remove", "list-remove");
    help = makeAction(window, "actionHelp", "help", "help-contents");
    moveUp = makeAction(window, "actionMoveUp", "moveup", "go-up");
    moveDown = makeAction(window, "actionMoveDown", "movedown", "go-down");
    saveTemplate = makeAction(window, "actionSaveTemplate", "savetemplate", nullptr);
    startStop = makeAction(window, "actionStartStop", "start", nullptr);
    // One icon carries both states: start.png while the action is unchecked and stop.png while it
    // is checked. It replaces the single-state icon that makeAction() set.
    QIcon startStopIcon(QStringLiteral(":/icons/start.png"));
    startStopIcon.addFile(QStringLiteral(":/icons/stop.png"), QSize(), QIcon::Normal, QIcon::On);
    startStop->setIcon(startStopIcon);
    // Being checkable makes the action emit toggled(), which the window connects to start(). Code
    // that only wants to show the state must therefore block its signals.
    startStop->setCheckable(true);

    newConfig->setShortcut(QKeySequence::New);
    open->setShortcut(QKeySequence::Open);
    save->setShortcut(QKeySequence::Save);
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    cut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    add->setShortcut(QKeySequence(Qt::Key_Insert));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    startStop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    moveUp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    moveDown->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));

    // F1 shows the manual; the action is the window's, not the tool bar's.
    window->addAction(help);
    // No item is selected while the window is being built, so the clipboard commands begin
    // disabled.
    copy->setEnabled(false);
    cut->setEnabled(false);
    paste->setEnabled(false);

    auto *toolBar = window->addToolBar(QString());
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setIconSize(QSize(32, 32));
    toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar->setMovable(false);
    toolBar->addActions({newConfig, open, save, saveAs, saveTemplate});
    toolBar->addSeparator();
    toolBar->addActions({copy, cut, paste});
    toolBar->addSeparator();
    toolBar->addActions({add, remove});
    toolBar->addSeparator();
    toolBar->addActions({moveUp, moveDown});
    toolBar->addSeparator();
    toolBar->addAction(settings);
    toolBar->addSeparator();
    // The expanding spacer takes all the free width and so pushes the start/stop button to the far
    // end of the tool bar.
    auto *spacer = new QWidget(toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(spacer);
    toolBar->addAction(startStop);
}

void MainActions::retranslate()
{
    // The table is built at each call, so tr() looks the texts up in the language installed now; a
    // static table would keep the first language. An empty tool tip means the text serves as one:
    // New shows "New", while Add shows "Add Object".
    const struct
    {
        QAction *action;
        QString text;
        QString toolTip;
    } texts[] = {
        {newConfig, tr("New"), QString()},
        {open, tr("Open"), QString()},
        {save, tr("Save"), QString()},
        {saveAs, tr("Save As"), tr("Save As")},
        {close, tr("Close"), QString()},
        {copy, tr("Copy"), QString()},
        {cut, tr("Cut"), QString()},
        {paste, tr("Paste"), QString()},
        {settings, tr("Settings"), QString()},
        {add, tr("Add"), tr("Add Object")},
        {remove, tr("Remove"), tr("Remove Object")},
        {help, tr("Help"), QString()},
        {startStop, tr("Start/Stop"), tr("Start/Stop")},
        {moveUp, tr("Move Up"), tr("Move Up")},
        {moveDown, tr("Move Down"), tr("Move Down")},
        {saveTemplate, tr("Save Device As Template"), tr("Save Device As Template")},
    };
    for (const auto &entry : texts) {
        entry.action->setText(entry.text);
        entry.action->setToolTip(entry.toolTip.isEmpty() ? entry.text : entry.toolTip);
    }
}

// Help and start/stop are left out on purpose: with start/stop disabled, run mode could not be
// left from the window. Enabling is a blanket step that also turns on Save for an unmodified
// document, so MainWindow::updateActions() has to follow to narrow it.
void MainActions::setEditingEnabled(bool enabled)
{
    for (QAction *action : {newConfig, open, save, saveAs, close, copy, cut, paste, add, remove, moveDown, moveUp,
                            settings, saveTemplate})
        action->setEnabled(enabled);
}
