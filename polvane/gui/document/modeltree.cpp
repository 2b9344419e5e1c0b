/*
 * Passes each call straight to the item model and keeps no tree of its own; the model must outlive
 * this object.
 */
#include "modeltree.h"

#include "config/server.h"
#include "models/servermodel.h"

ModelTree::ModelTree(ServerModel *model)
    : m_model(model)
{
    Q_ASSERT(m_model);
}

Server *ModelTree::root() const
{
    return m_model->root();
}

void ModelTree::clear()
{
    m_model->clear();
}

bool ModelTree::load(std::unique_ptr<Server> tree)
{
    return m_model->load(std::move(tree));
}

bool ModelTree::load(const QVariantMap &srv)
{
    return m_model->load(srv);
}
