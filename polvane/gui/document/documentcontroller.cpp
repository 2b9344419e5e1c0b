#include "documentcontroller.h"

#include "models/servermodel.h"

#include <QAbstractItemView>
#include <QWidget>

DocumentController::DocumentController(ServerModel *model, QWidget *window, QAbstractItemView *tree)
    : QObject(window)
    , m_model(model)
    , m_window(window)
    , m_tree(tree)
{
}

DocumentController::~DocumentController() = default;

QString DocumentController::fileTitle() const
{
    return tr("Untitled");
}

bool DocumentController::canAdd() const { return false; }
bool DocumentController::canRemove() const { return false; }
bool DocumentController::canCopy() const { return false; }
bool DocumentController::canPaste() const { return false; }
bool DocumentController::canMoveUp() const { return false; }
bool DocumentController::canMoveDown() const { return false; }
bool DocumentController::canSaveAsTemplate() const { return false; }

void DocumentController::loadConfig() {}
void DocumentController::newConfig() {}
void DocumentController::open() {}
bool DocumentController::save() { return false; }
bool DocumentController::saveAs() { return false; }
void DocumentController::closeConfig() {}
bool DocumentController::maybeSave() { return true; }
void DocumentController::addItem() {}
void DocumentController::removeItem() {}
void DocumentController::moveItemUp() {}
void DocumentController::moveItemDown() {}
void DocumentController::copy() {}
void DocumentController::cut() {}
void DocumentController::paste() {}
bool DocumentController::saveAsTemplate() { return false; }

void DocumentController::serverModified()
{
    m_modified = true;
    emit titleChanged();
    emit actionsChanged();
}
