#pragma once

#include "frame/startupoptions.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class ClientInterfaces;
class ConfigurationTree;
class Engine;
class EngineClients;
class MqttPublisher;
class Server;
class SessionBusWatcher;

// The running program without its window: the configuration (its item tree, the
// application settings, the file they are read from and saved to), the polling
// engine, the client interfaces that serve the polled values (the bus services
// with the OPC and DDE servers, the MQTT publisher; further ones join through
// addClient()), the session bus watcher and the diagnostic log file. The window
// and the headless server both drive one Runtime; neither owns any of these.
//
// Needs a QCoreApplication and its event loop (the engine hands its results over
// queued); no widgets. Lives in the main thread; every function is called there.
//
// A typical headless use:
//
//     AppSettings::instance()->loadSettings();     // the application settings
//     Runtime runtime(options);
//     if (!runtime.loadConfiguration(path))         // or loadStartupConfiguration()
//         return 1;                                 // why: lastError()
//     runtime.start(true);                          // polls and serves
//     ... app.exec() ...;  on SIGHUP: runtime.reloadConfiguration();
//     runtime.stop();                               // before the application ends
//
// Errors are never thrown: a function that can fail returns false, keeps what
// was running, puts the reason in lastError() and emits message().
class Runtime : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Runtime)

public:
    // Edit: nothing polls and the configuration may change. Run: the engine polls
    // and the client interfaces serve; the tree must not change.
    enum Mode { EditMode = 0, RunMode = 1 };

    // The counts of the configuration, as the status bar shows them.
    struct Counts
    {
        int ports = 0;
        int devices = 0;
        int tags = 0;
    };

    // Makes the engine and the bus watcher; reads nothing yet. Without a session
    // bus the OPC and DDE servers stay off (said once in the log), and polling and
    // MQTT run without them. Diagnostic lines go to the log file while the settings
    // ask for it, once a DebugQt sink exists.
    explicit Runtime(const StartupOptions &options, QObject *parent = nullptr);
    // Stops (see stop()).
    ~Runtime() override;

    const StartupOptions &startupOptions() const { return m_options; }

    // -- the configuration

    // The tree is the runtime's own unless the window gives the one its model owns
    // (before the first load; not owned, it must outlive the runtime).
    void setTree(ConfigurationTree *tree);
    // The visible root "Objects" of the configuration tree.
    Server *root() const;
    Counts counts() const;

    // The start-up load: the configuration the start-up file names (the default
    // one when none is known; see AppSettings::load). A file that cannot be read
    // leaves an empty tree and no current file: false, with the reason.
    bool loadStartupConfiguration();
    // Reads the configuration file path (its tree, scan and application settings)
    // and makes it the current file. A file that cannot be read as a configuration
    // changes nothing: false, with the reason. While polling, the engine is stopped
    // for the replacement and started again on the new tree.
    bool loadConfiguration(const QString &path);
    // loadConfiguration() of the current file, for a service told to read its
    // configuration again (SIGHUP): on a file that cannot be read, or is missing
    // (which a first load takes as an empty configuration), the running
    // configuration keeps polling and serving.
    bool reloadConfiguration();
    // Writes the tree and the settings into path (relative: in the configuration
    // folder), atomically, and makes it the current file. On failure the old file
    // stays and the current file does not change: false, with the reason.
    bool saveConfiguration(const QString &path);
    // Empties the tree (the current file is the caller's business).
    void clearConfiguration();
    // The current configuration file; empty when there is none.
    QString configurationFile() const;
    // Why the last load or save failed, in English for the log; settingsErrorText()
    // says why the settings' last read or write failed, in the user's language.
    QString lastError() const { return m_lastError; }
    static QString settingsErrorText();

    // Applies the application settings that are not the window's: the diagnostic
    // levels, the tags' message line limit and the Modbus logging mode. Called by
    // every load; call it again after changing the record.
    void applySettings();
    // Whether the tags keep their recent traffic and error lines (the window's tag page
    // shows them). A program without a window keeps none: up to the line limit per tag,
    // they would only hold memory. On by default; applied at the next applySettings().
    void setTagLinesKept(bool kept) { m_tagLinesKept = kept; }
    bool tagLinesKept() const { return m_tagLinesKept; }

    // -- polling and serving

    // Run mode on (the engine starts on the tree and the client interfaces serve
    // its active tags) or off (edit mode: the engine and the clients stop without
    // waiting on a device; workers in an exchange end by themselves). True.
    bool start(bool on);
    bool isRunning() const;
    Mode mode() const { return m_mode; }
    // start(false), then waits for the workers of the stopped run to end (one
    // exchange at most): afterwards no thread of the engine runs. For the end of
    // the program or of a service, not for the window's Stop.
    void stop();

    // The client interfaces the engine tells of every start and stop, in order: the
    // bus services (OPC and DDE), MQTT, then those added. A client added here is not
    // owned and must outlive the runtime or be removed; only while stopped.
    void addClient(EngineClients *client);
    void removeClient(EngineClients *client);
    QList<EngineClients *> clients() const;

    Engine *engine() const { return m_engine; }
    // The OPC and DDE servers. Their OPC switches are those of the settings when
    // the first configuration was loaded (or at the first start); later changes
    // take effect at the next launch. Null until then.
    ClientInterfaces *clientInterfaces() const { return m_busServices; }
    MqttPublisher *mqttPublisher() const { return m_mqtt; }
    SessionBusWatcher *busWatcher() const { return m_busWatcher; }
    // False when the program started without a session bus.
    bool busAvailable() const;
    // "run(DDE,OPC)", "edit(OPC,OPC-force)", "edit": the mode with the switched-on
    // client interfaces, as the window's title and status line show it.
    static QString modeText(int mode, bool dde, bool opc, bool opcForced);
    QString modeText() const;
    // True when a stop would cut off OPC clients: the OPC server has been on since
    // start-up and has a client connected (the window asks before stopping).
    bool opcClientsConnected() const;

signals:
    // Polling started or stopped (by start(), stop(), a reload or the bus's end).
    void started();
    void stopped();
    // Something the user should learn of (a failed load or save, the bus's end);
    // it is in the diagnostic log too.
    void message(const QString &text);
    // A load replaced the tree and the settings record.
    void configurationLoaded();
    // Requests were processed: count of them since the last signal (see
    // Engine::requestsProcessed).
    void requestsProcessed(quint64 count);
    // The session bus went away. A process the bus started (-Embedding) stops
    // polling and leaves the event loop with 0 (exiting); one the user started
    // keeps running without its OPC and DDE clients.
    void sessionBusLost(bool exiting);

private slots:
    void onSessionBusLost();
    void writeLogLine(const QString &line);

private:
    // The client interfaces, made once from the settings as they are then.
    void makeClients();
    bool replaceTree(bool treeInSection, std::unique_ptr<Server> tree);
    void fail(const QString &text);

    class OwnTree;

    StartupOptions m_options;
    Mode m_mode = EditMode;
    std::unique_ptr<OwnTree> m_ownTree;
    ConfigurationTree *m_tree = nullptr;
    Engine *m_engine = nullptr;
    ClientInterfaces *m_busServices = nullptr;
    MqttPublisher *m_mqtt = nullptr;
    SessionBusWatcher *m_busWatcher = nullptr;
    QList<EngineClients *> m_added;
    QString m_lastError;
    bool m_tagLinesKept = true;
};
