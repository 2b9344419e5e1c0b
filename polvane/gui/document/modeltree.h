#pragma once

#include "app/configurationtree.h"

class ServerModel;

// The window's configuration tree: the one its item model owns, so that every
// replacement the runtime makes is announced to the views.
class ModelTree : public ConfigurationTree
{
public:
    explicit ModelTree(ServerModel *model);

    Server *root() const override;
    void clear() override;
    bool load(std::unique_ptr<Server> tree) override;
    bool load(const QVariantMap &srv) override;

private:
    ServerModel *m_model;
};
