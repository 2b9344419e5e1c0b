#include "runtime.h"
#include "configurationtree.h"

#include "clients/clientinterfaces.h"
#include "clients/sessionbuswatcher.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "engine/engine.h"
#include "frame/appsettings.h"
#include "frame/debuglog.h"
#include "frame/debugqt.h"
#include "frame/logfile.h"
#include "mqtt/mqttpublisher.h"

#include <QCoreApplication>
#include <QFileInfo>

// The tree of a runtime without a window: an invisible top item with the visible
// root "Objects" as its only child, as the window's model has it, so that names
// and paths come out the same.
class Runtime::OwnTree : public ConfigurationTree
{
public:
    OwnTree()
    {
        m_top.setName(QStringLiteral("serverRoot"));
        m_root = new Server(&m_top);
        m_top.insertChild(0, m_root);
        m_root->setName(QStringLiteral("Objects"));
    }

    Server *root() const override { return m_root; }
    void clear() override { m_root->removeAllChildren(); }

    bool load(std::unique_ptr<Server> tree) override
    {
        if (!tree || tree->childCount() == 0)
            return false;
        m_root->removeAllChildren();
        m_root->takeChildrenOf(tree.get());
        return true;
    }

    bool load(const QVariantMap &srv) override { return loadServer(m_root, srv); }

private:
    Server m_top;
    Server *m_root = nullptr;
};

Runtime::Runtime(const StartupOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_ownTree(std::make_unique<OwnTree>())
    , m_tree(m_ownTree.get())
    , m_engine(new Engine(this))
{
    connect(m_engine, &Engine::requestsProcessed, this, &Runtime::requestsProcessed);
    // Without a session bus (a login over SSH, a system unit) nobody can reach the OPC
    // and DDE servers: they stay off and everything else runs.
    m_busWatcher = new SessionBusWatcher(this);
    connect(m_busWatcher, &SessionBusWatcher::lost, this, &Runtime::onSessionBusLost);
    if (!m_busWatcher->isAvailable())
        PV_WARN(QStringLiteral("no session bus: the OPC and DDE servers are off, polling and MQTT run without them"));
    // Lines come from any thread; the file is written here, one line at a time.
    if (DebugQt *sink = DebugQt::instance())
        connect(sink, &DebugQt::msg, this, &Runtime::writeLogLine, Qt::QueuedConnection);
}

Runtime::~Runtime()
{
    stop();
    // The engine goes first: its destruction waits for what is left of its threads,
    // which may still hand values to the clients.
    delete m_engine;
    m_engine = nullptr;
}

void Runtime::makeClients()
{
    if (m_busServices)
        return;
    const AppSettings *settings = AppSettings::instance();
    m_busServices = new ClientInterfaces(settings->opc_enabled, settings->opc_forced, this);
    m_busServices->setBusServicesAvailable(m_busWatcher->isAvailable());
    // The MQTT publisher reads its settings at each start, so a change in the settings
    // takes effect then.
    m_mqtt = new MqttPublisher(this);
    const QList<EngineClients *> added = m_added;
    m_engine->setClients(m_busServices);
    m_engine->addClient(m_mqtt);
    for (EngineClients *client : added)
        m_engine->addClient(client);
}

void Runtime::addClient(EngineClients *client)
{
    if (!client || m_added.contains(client))
        return;
    m_added.append(client);
    if (m_busServices)
        m_engine->addClient(client);
}

void Runtime::removeClient(EngineClients *client)
{
    m_added.removeAll(client);
    m_engine->removeClient(client);
}

QList<EngineClients *> Runtime::clients() const
{
    return m_busServices ? m_engine->clients() : m_added;
}

bool Runtime::busAvailable() const
{
    return m_busWatcher->isAvailable();
}

bool Runtime::opcClientsConnected() const
{
    return m_busServices && (m_busServices->opcEnabledAtStart() || m_busServices->opcForcedAtStart())
        && m_busServices->opcServer() && m_busServices->hasClients();
}

// ---------------------------------------------------------------------------------
// The configuration

void Runtime::setTree(ConfigurationTree *tree)
{
    Q_ASSERT(!isRunning());
    m_tree = tree ? tree : m_ownTree.get();
}

Server *Runtime::root() const
{
    return m_tree->root();
}

Runtime::Counts Runtime::counts() const
{
    const Server *server = root();
    return Counts{server->portCount(), server->deviceCount(), server->tagCount()};
}

QString Runtime::configurationFile() const
{
    return AppSettings::instance()->currentConfigFile();
}

QString Runtime::settingsErrorText()
{
    const AppSettings *settings = AppSettings::instance();
    switch (settings->lastErrorKind()) {
    case AppSettings::NoError:
        return QString();
    case AppSettings::SystemError:
        return settings->lastErrorDetail();
    case AppSettings::ParseError:
        return tr("line %1: %2").arg(settings->lastErrorLine()).arg(settings->lastErrorDetail());
    case AppSettings::NotAnObject:
        return tr("the text is not a JSON object");
    case AppSettings::NoConfiguration:
        return tr("the file holds no configuration");
    case AppSettings::NoFileName:
        return tr("no configuration file name");
    case AppSettings::StartupFileError:
        return tr("the start-up file '%1' could not be written").arg(settings->lastErrorDetail());
    }
    return settings->lastError();
}

void Runtime::fail(const QString &text)
{
    m_lastError = text;
    PV_ERR(text);
    emit message(text);
}

bool Runtime::replaceTree(bool treeInSection, std::unique_ptr<Server> tree)
{
    // An empty "ports" list is an empty configuration: the tree stays empty.
    const bool loaded = treeInSection ? m_tree->load(std::move(tree)) : m_tree->load(AppSettings::instance()->srv);
    if (!loaded) {
        m_tree->clear();
        PV_INFO(QStringLiteral("empty configuration"));
    }
    applySettings();
    emit configurationLoaded();
    return loaded;
}

bool Runtime::loadStartupConfiguration()
{
    Q_ASSERT(!isRunning());
    AppSettings *settings = AppSettings::instance();
    ServerSection section(root());
    const bool read = settings->load(&section);
    if (!read)
        fail(QStringLiteral("the configuration could not be read: %1").arg(settings->lastError()));
    else
        m_lastError.clear();
    m_tree->clear();
    replaceTree(settings->treeInSection(), section.takeRead());
    makeClients();
    return read;
}

bool Runtime::loadConfiguration(const QString &path)
{
    AppSettings *settings = AppSettings::instance();
    // Read whole before anything changes: a file that cannot be read leaves the
    // running configuration polling.
    ServerSection section(root());
    if (!settings->openConfig(path, &section)) {
        fail(QStringLiteral("the configuration '%1' could not be read: %2").arg(path, settings->lastError()));
        return false;
    }
    m_lastError.clear();
    const bool wasRunning = isRunning();
    if (wasRunning)
        stop();
    m_tree->clear();
    replaceTree(settings->treeInSection(), section.takeRead());
    makeClients();
    if (wasRunning)
        start(true);
    return true;
}

bool Runtime::reloadConfiguration()
{
    const QString path = configurationFile();
    if (path.isEmpty()) {
        fail(QStringLiteral("no configuration file to read again"));
        return false;
    }
    // The configuration a service was started with is not replaced by an empty one
    // because its file went missing; openConfig() would read a missing file so.
    if (!QFileInfo(path).isFile()) {
        fail(QStringLiteral("the configuration '%1' could not be read again: no such file").arg(path));
        return false;
    }
    PV_INFO(QStringLiteral("reading the configuration '%1' again").arg(path));
    return loadConfiguration(path);
}

bool Runtime::saveConfiguration(const QString &path)
{
    AppSettings *settings = AppSettings::instance();
    const ServerSection section(root());
    if (!settings->saveTo(path, &section)) {
        fail(QStringLiteral("the configuration could not be saved to '%1': %2")
                 .arg(settings->configPath(path), settings->lastError()));
        return false;
    }
    m_lastError.clear();
    return true;
}

void Runtime::clearConfiguration()
{
    Q_ASSERT(!isRunning());
    m_engine->releaseStopped();
    m_tree->clear();
}

void Runtime::applySettings()
{
    const AppSettings *settings = AppSettings::instance();
    if (DebugQt *sink = DebugQt::instance())
        sink->setLogFlags(settings->logFlagWord());
    if (!m_tagLinesKept) {
        const QList<Tag *> tags = root()->tags();
        for (Tag *tag : tags)
            tag->setMessageLineLimit(0);
    } else if (settings->log_view_lines_limit >= 1 && settings->log_view_lines_limit <= 9999) {
        const QList<Tag *> tags = root()->tags();
        for (Tag *tag : tags)
            tag->setMessageLineLimit(settings->log_view_lines_limit);
    }
    Tag::setLoggingMode(settings->modbus_logging_mode);
}

void Runtime::writeLogLine(const QString &line)
{
    const AppSettings *settings = AppSettings::instance();
    if (settings->log_file_enabled)
        ::appendLogLine(settings->logFile(), line);
}

// ---------------------------------------------------------------------------------
// Polling and serving

bool Runtime::isRunning() const
{
    return m_engine && m_engine->isRunning();
}

bool Runtime::start(bool on)
{
    m_mode = on ? RunMode : EditMode;
    if (on == isRunning())
        return true;
    if (on) {
        makeClients();
        const AppSettings *settings = AppSettings::instance();
        Engine::Options options;
        options.clearQueue = settings->clear_queue;
        options.relayProcessed = !settings->update_stat_by_timer;
        m_engine->start(root(), options);
        emit started();
    } else {
        m_engine->stop();
        emit stopped();
    }
    return true;
}

void Runtime::stop()
{
    if (!m_engine)
        return;
    start(false);
    m_engine->releaseStopped();
}

void Runtime::onSessionBusLost()
{
    if (!m_options.isEmbedding()) {
        PV_ERR(QStringLiteral("the session bus is gone: OPC and DDE clients can no longer reach this server"));
        emit sessionBusLost(false);
        return;
    }
    // Started by the bus for its clients: with the bus gone nobody can reach us, and an
    // orphan polling for good helps no one.
    PV_ERR(QStringLiteral("the session bus is gone: stopping the engine and exiting"));
    start(false);
    emit sessionBusLost(true);
    QCoreApplication::exit(0);
}

QString Runtime::modeText(int mode, bool dde, bool opc, bool opcForced)
{
    QStringList flags;
    if (dde)
        flags.append(QStringLiteral("DDE"));
    if (opc)
        flags.append(QStringLiteral("OPC"));
    if (opcForced)
        flags.append(QStringLiteral("OPC-force"));
    const QString name = mode == RunMode ? tr("run") : tr("edit");
    if (flags.isEmpty())
        return name;
    return name + QStringLiteral("(%1)").arg(flags.join(QLatin1Char(',')));
}

QString Runtime::modeText() const
{
    const AppSettings *settings = AppSettings::instance();
    return modeText(m_mode, settings->dde_enabled, settings->opc_enabled, settings->opc_forced);
}
