/*
 * Carries out the file, edit, template and CSV commands on the configuration tree and tracks
 * whether the tree differs from its file. Commands go from the view's current index to the
 * ServerModel; the model's modified signal comes back to serverModified(), which tries the backup
 * and sets the modified mark. Loads and clears run under a Replacing guard so that this signal is
 * ignored, then setCurrentFile() resets the marks. open() and clearConfig() pass maybeSave()
 * first, so unsaved changes are offered for saving. The actionsChanged signal tells listeners that
 * the can...() answers may have changed.
 */
#include "documentcontroller.h"
#include "modeltree.h"

#include "app/runtime.h"
#include "app/tagcsvcommand.h"
#include "base/dialogs.h"
#include "config/device.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/serveritem.h"
#include "config/tag.h"
#include "config/tagcsv.h"
#include "frame/appsettings.h"
#include "frame/atomicfile.h"
#include "frame/backupfile.h"
#include "frame/debuglog.h"
#include "frame/qjsonsettings.h"
#include "models/servermodel.h"
#include "templates/deviceadddialog.h"
#include "templates/devicetemplatecatalog.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

namespace {

// A free function has no translation context of its own, so it borrows that of DocumentController.
QString csvFilter()
{
    return DocumentController::tr("CSV files (*.csv);;All files (*)");
}

// Where nobody can answer a box (a server the bus started, a script), the real
// boxes would wait for ever; the scripted ones of the tests answer at once.
bool canShowBoxes()
{
    // Any installed object that is not a WidgetDialogs counts as able to answer, whatever the
    // platform.
    if (!dynamic_cast<WidgetDialogs *>(Dialogs::instance()))
        return true;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

// Marks the changes of the tree that a command makes in place of the user (a load,
// a clear): they are not modifications and make no backup.
class DocumentController::Replacing
{
public:
    explicit Replacing(DocumentController *owner)
        : m_owner(owner)
        , m_saved(owner->m_replacing)
    {
        m_owner->m_replacing = true;
    }
    ~Replacing() { m_owner->m_replacing = m_saved; }
    Replacing(const Replacing &) = delete;
    Replacing &operator=(const Replacing &) = delete;

private:
    DocumentController *m_owner;
    bool m_saved;
};

// The window becomes the QObject parent and so deletes the controller. Model and tree may each be
// null; the connections that need them are then left out.
DocumentController::DocumentController(ServerModel *model, QWidget *window, QAbstractItemView *tree)
    : QObject(window)
    , m_model(model)
    , m_modelTree(model ? std::make_unique<ModelTree>(model) : nullptr)
    , m_window(window)
    , m_tree(tree)
{
    if (m_model)
        connect(m_model, &ServerModel::modified, this, &DocumentController::serverModified);
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &DocumentController::clipboardChanged);
    // dataChanged reports later changes only, so what the clipboard holds at the start is read
    // here.
    clipboardChanged();
    m_changeBurst = new QTimer(this);
    m_changeBurst->setObjectName(QStringLiteral("changeBurstTimer"));
    // Single shot, and restarted by each failed backup, so it fires only after a quiet time of
    // ChangeBurstQuietMs. That silence is what ends a burst of changes.
    m_changeBurst->setSingleShot(true);
    m_changeBurst->setInterval(ChangeBurstQuietMs);
    connect(m_changeBurst, &QTimer::timeout, this, [this] {
        // While the failure box is open the burst is not over, however long the user takes to
        // answer. reportBackupFailure() restarts the timer once the box is closed.
        if (!m_tellingBackupFailure)
            m_backupFailureTold = false;
    });
    if (m_tree) {
        m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_tree, &QWidget::customContextMenuRequested, this, &DocumentController::showContextMenu);
    }
}

// Defined here because the owning pointer to ModelTree needs the complete type to delete it.
DocumentController::~DocumentController() = default;

void DocumentController::setRuntime(Runtime *runtime)
{
    m_runtime = runtime;
    // The runtime gets a plain pointer to the tree adapter; the controller goes on owning it.
    // Without a model there is no adapter to hand over.
    if (m_runtime && m_model)
        m_runtime->setTree(m_modelTree.get());
}

Runtime *DocumentController::runtime()
{
    // When no runtime was set, one with default start options is made on first use, as a child of
    // this object. It goes through setRuntime() so that it gets the tree too.
    if (!m_runtime)
        setRuntime(new Runtime(StartupOptions(), this));
    return m_runtime;
}

QString DocumentController::fileTitle() const
{
    const QString path = AppSettings::instance()->currentConfigFile();
    return path.isEmpty() ? tr("Untitled") : path;
}

// ---------------------------------------------------------------- current item

QModelIndex DocumentController::currentIndex() const
{
    if (!m_tree || !m_model)
        return QModelIndex();
    const QModelIndex index = m_tree->currentIndex();
    // The view may show another model placed over m_model. Its index is then translated by way of
    // the item, because the commands here pass their indexes to m_model.
    if (!index.isValid() || index.model() == m_model)
        return index;
    return m_model->item_index(ServerModel::itemFromIndex(index));
}

ServerItem *DocumentController::currentItem() const
{
    return ServerModel::itemFromIndex(currentIndex());
}

bool DocumentController::canAdd() const
{
    return currentIndex().isValid();
}

bool DocumentController::canRemove() const
{
    return m_model && m_model->canRemove(currentIndex());
}

bool DocumentController::canCopy() const
{
    return m_model && m_model->canCopy(currentIndex());
}

bool DocumentController::canPaste() const
{
    if (!m_model)
        return false;
    const QModelIndex index = currentIndex();
    // The model's own buffer is asked first here and the clipboard second, while paste() prefers
    // the clipboard. For a yes or no answer the order makes no difference.
    if (m_model->canPaste(index))
        return true;
    QVariantMap object;
    int kind = 0;
    // The object itself is not needed here; only its kind decides whether it fits at the index.
    return clipboardObject(&object, &kind) && m_model->canPasteKind(index, kind);
}

bool DocumentController::canMoveUp() const
{
    return m_model && m_model->canMoveUp(currentIndex());
}

bool DocumentController::canMoveDown() const
{
    return m_model && m_model->canMoveDown(currentIndex());
}

bool DocumentController::canSaveAsTemplate() const
{
    const ServerItem *item = currentItem();
    return item && item->type() == ServerItem::DeviceKind;
}

// ---------------------------------------------------------------- file commands

QString DocumentController::settingsErrorText()
{
    return Runtime::settingsErrorText();
}

// Starts a new unmodified state for a file, after a load, a save or a clear. Dropping m_backupDone
// makes the next change back up the file as it stands now, and the failure mark is cleared so that
// a failing backup is told again.
void DocumentController::setCurrentFile(const QString &path)
{
    AppSettings::instance()->setCurrentConfigFile(path);
    m_modified = false;
    m_backupDone = false;
    m_backupFailureTold = false;
    // A burst that began before this point must not run on into the new state.
    m_changeBurst->stop();
    emit titleChanged();
}

void DocumentController::loadConfig()
{
    AppSettings *settings = AppSettings::instance();
    bool read = false;
    {
        // Applying the file's settings moves and resizes the window and refills the
        // pages: none of that is a change of the user's.
        const Replacing replacing(this);
        // The guard has to cover the two signals below as well, since their receivers apply
        // settings and refill pages, which can reach serverModified().
        read = runtime()->loadStartupConfiguration();
        emit settingsReplaced();
        emit treeReplaced();
    }
    if (!read) {
        // The tree starts empty and untitled: a save must not replace the file
        // the user still has, unread, with an empty configuration.
        const QString path = QSettings(settings->startupFile(), QJsonSettings::format())
                                 .value(QStringLiteral("cfg_filename"))
                                 .toString();
        // The reason is fetched now and copied into the deferred call, because later settings work
        // could change the error text.
        const QString reason = settingsErrorText();
        // A zero timer runs from the event loop, so the error box does not hold up the caller in
        // the middle of loading.
        QTimer::singleShot(0, this, [this, path, reason] {
            reportError(tr("The configuration file '%1' could not be read: %2\n"
                           "The program starts with an empty configuration; the file is left as it is.")
                            .arg(path, reason));
        });
    }
    // Runs after a failed read too, so that the marks and the title start out defined in both
    // cases.
    setCurrentFile(settings->currentConfigFile());
    emit actionsChanged();
}

// Returns whether the file was loaded. It does not ask about unsaved changes: open() does that
// before calling.
bool DocumentController::loadConfigFile(const QString &path)
{
    PV_INFO(path);
    AppSettings *settings = AppSettings::instance();
    {
        // Applying the file's settings moves and resizes the window and refills the
        // pages: none of that is a change of the user's.
        const Replacing replacing(this);
        if (!runtime()->loadConfiguration(path)) {
            // The two-string form of arg() replaces both places in one step, so a "%2" inside a
            // path is not mistaken for the place of the reason.
            reportError(tr("The file '%1' could not be read as a configuration: %2").arg(path, settingsErrorText()));
            // Leaving here skips setCurrentFile(), so the modified mark and the backup state stay
            // as they were. The guard restores m_replacing on this way out as well.
            return false;
        }
        emit settingsReplaced();
        emit treeReplaced();
    }
    // Cleared at the very end of the load, after everything it applied.
    setCurrentFile(settings->currentConfigFile());
    emit actionsChanged();
    return true;
}

QString DocumentController::startFolder() const
{
    const AppSettings *settings = AppSettings::instance();
    const QFileInfo current(settings->currentConfigFile());
    // The folder of the current file is offered only while that file still exists; otherwise the
    // dialogs start in the configuration folder.
    if (!settings->currentConfigFile().isEmpty() && current.exists())
        return current.absolutePath();
    return settings->cfgDir();
}

void DocumentController::open()
{
    // Asked before the file dialog. After an answer of No the modified mark stays set until a load
    // succeeds, so cancelling the file dialog loses nothing.
    if (!maybeSave())
        return;
    const QString path =
        Dialogs::instance()->openFileName(m_window, tr("Open cfg.."), startFolder(), QString());
    if (path.isEmpty())
        return;
    loadConfigFile(path);
}

// Writes the file and reports a failure, but leaves the modified mark alone: save() and saveAs()
// clear it through setCurrentFile() once this returns true.
bool DocumentController::saveConfigFile(const QString &path)
{
    PV_INFO(path);
    AppSettings *settings = AppSettings::instance();
    if (!runtime()->saveConfiguration(path)) {
        reportError(tr("can't save file '%1', '%2'").arg(settings->configPath(path), settingsErrorText()));
        return false;
    }
    return true;
}

bool DocumentController::save()
{
    const QString path = AppSettings::instance()->currentConfigFile();
    // An untitled configuration has no file to write to, so the name is asked for, and cancelling
    // that dialog makes save() return false.
    if (path.isEmpty())
        return saveAs();
    if (!saveConfigFile(path)) {
        emit actionsChanged();
        return false;
    }
    // Reached only after a successful write, so a failed save leaves the configuration modified
    // and closing still asks.
    setCurrentFile(path);
    emit actionsChanged();
    return true;
}

bool DocumentController::saveAs()
{
    const QString name =
        Dialogs::instance()->saveFileName(m_window, tr("Save As.."), startFolder(), QString());
    if (name.isEmpty())
        return false;
    if (!saveConfigFile(name)) {
        emit actionsChanged();
        return false;
    }
    // The name is read back from the settings, not taken from the dialog, so the title shows the
    // file the settings now hold as current.
    setCurrentFile(AppSettings::instance()->currentConfigFile());
    emit actionsChanged();
    return true;
}

// True means the caller may go on and drop the current tree, either because nothing was changed,
// the changes were saved, or the user gave them up.
bool DocumentController::maybeSave()
{
    if (!m_modified)
        return true;
    const QMessageBox::StandardButton answer = Dialogs::instance()->question(
        m_window, tr("Modbus OPC/DDE"), tr("Configuration has been modified.\nDo you want to save your changes?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Warning);
    // The result of the save is passed on: a write error or a cancelled name dialog stops the
    // caller just as Cancel does.
    if (answer == QMessageBox::Yes)
        return save();
    return answer == QMessageBox::No;
}

// Drops the modified mark without touching the tree or the file. m_backupDone is kept, so a backup
// already made for this file is not repeated at the next change.
void DocumentController::discardChanges()
{
    if (!m_modified)
        return;
    m_modified = false;
    m_changeBurst->stop();
    emit titleChanged();
    emit actionsChanged();
}

// The user can meet two questions here: this one, and then the offer to save from maybeSave() in
// clearConfig() when there are changes.
void DocumentController::newConfig()
{
    const QMessageBox::StandardButton answer =
        Dialogs::instance()->question(m_window, tr("Modbus OPC/DDE"), tr("Do you want to clear your configuration?"),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Warning);
    if (answer != QMessageBox::Yes)
        return;
    clearConfig();
}

void DocumentController::closeConfig()
{
    const QMessageBox::StandardButton answer = Dialogs::instance()->question(
        m_window, tr("Confirmation"), tr("Are you sure to close current configuration?"),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return;
    clearConfig();
}

void DocumentController::clearConfig()
{
    if (!maybeSave())
        return;
    {
        const Replacing replacing(this);
        // Clearing the model is a change of the tree too; without the guard it could mark the
        // empty configuration as modified and start a backup.
        m_model->clear();
    }
    // An empty name makes the configuration untitled, so the next save() asks for a file and
    // cannot write over the old one.
    setCurrentFile(QString());
    emit treeReplaced();
    emit actionsChanged();
}

void DocumentController::serverModified()
{
    // Changes made by a load or a clear end here, before any mark is set or backup tried.
    if (m_replacing)
        return;
    // The backup is tried on every change until it has been made: the change is
    // kept as modified either way, so that closing still offers to save it. While
    // it fails, a burst of changes (the window's edge dragged) lasts as long as
    // they keep coming; its failure is told once.
    if (!m_backupDone) {
        m_backupDone = backupConfigFile();
        if (m_backupDone)
            m_changeBurst->stop();
        else
            m_changeBurst->start();
    }
    // Read after the backup attempt on purpose of order: while its error box is open, another
    // change can enter this method, set the mark and announce the title. The outer call then sees
    // true and does not announce it again.
    const bool wasModified = m_modified;
    m_modified = true;
    if (!wasModified)
        emit titleChanged();
    emit actionsChanged();
}

bool DocumentController::backupConfigFile()
{
    const QString path = AppSettings::instance()->currentConfigFile();
    QString reason;
    if (BackupFile::make(path, &reason))
        return true;
    const QString backup = BackupFile::pathOf(path);
    // The log gets a fixed English line; the translated text below is for the user.
    PV_INFO(QStringLiteral("can't copy '%1' to '%2': %3").arg(path, backup, reason));
    reportBackupFailure(tr("can't copy file '%1' to '%2', '%3'").arg(path, backup, reason));
    return false;
}

// Shows the first failure of a burst in a box and only logs the others. If dragging the window
// edge brings 50 changes and each backup fails, one box appears and 49 lines go to the log.
void DocumentController::reportBackupFailure(const QString &text)
{
    if (m_backupFailureTold) {
        PV_ERR(text);
        return;
    }
    // Told once: the changes that arrive while the box is open (the window still
    // being resized) belong to the same burst.
    m_backupFailureTold = true;
    m_tellingBackupFailure = true;
    reportError(text);
    m_tellingBackupFailure = false;
    // The quiet time is counted anew from the closing of the box. After it has passed, the next
    // failure is shown again.
    m_changeBurst->start();
}

void DocumentController::reportError(const QString &text)
{
    // Logged before the box, which blocks until it is answered, and logged also where no box can
    // be shown.
    PV_ERR(text);
    if (canShowBoxes())
        Dialogs::instance()->critical(m_window, tr("Error"), text);
}

// ---------------------------------------------------------------- structural commands

bool DocumentController::chooseDevices(QMap<QString, int> *counts)
{
    // A chooser function, when set, stands in for the dialog and follows the same contract: false
    // means cancelled, true means the counts are filled in.
    if (m_deviceChooser)
        return m_deviceChooser(m_window, counts);
    DeviceAddDialog dialog(m_window);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *counts = dialog.templateCounts();
    return true;
}

// The record works both ways: it comes in with the suggested values the dialog starts from and
// goes out with the user's. After a cancelled dialog it is unchanged.
bool DocumentController::chooseTemplateRecord(SaveAsTemplateDialog::Record *record)
{
    if (m_recordChooser)
        return m_recordChooser(m_window, record);
    const DeviceTemplateCatalog *catalog = DeviceTemplateCatalog::instance();
    SaveAsTemplateDialog dialog(m_window);
    // The names of the built-in templates are passed as forbidden, since those templates cannot be
    // replaced.
    dialog.setForbiddenNames(QStringList(catalog->builtInFileNames().cbegin(), catalog->builtInFileNames().cend()));
    dialog.setExtension(QLatin1String(DeviceTemplateCatalog::Extension));
    dialog.setRecord(*record);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *record = dialog.record();
    return true;
}

void DocumentController::addItem()
{
    const QModelIndex index = currentIndex();
    ServerItem *item = ServerModel::itemFromIndex(index);
    if (!item) {
        PV_ERR(QStringLiteral("Invalid selection (NULL)"));
        return;
    }
    // A port takes devices, which are made from templates and need a choice first. Under other
    // kinds the model inserts one new child without asking.
    if (item->type() == ServerItem::PortKind) {
        QMap<QString, int> counts;
        if (!chooseDevices(&counts))
            return;
        addDevices(index, counts);
    } else {
        m_model->insertRows(index.row(), 1, index);
    }
    // The view's own current index is used, not the one above, which belongs to m_model and would
    // be foreign to a view that shows another model.
    if (auto *treeView = qobject_cast<QTreeView *>(m_tree.data()))
        treeView->expand(treeView->currentIndex());
    emit actionsChanged();
}

// The map goes from template file to number of copies. Entries with a count of zero or less, or
// whose file does not exist, are passed over without a message.
void DocumentController::addDevices(const QModelIndex &portIndex, const QMap<QString, int> &counts)
{
    const QString userFolder = DeviceTemplateCatalog::instance()->userFolder();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() <= 0)
            continue;
        QString path = it.key();
        // A relative name is looked up in the user's template folder. A leading ":" marks a file
        // in Qt's resources, which must stay as it is.
        if (QFileInfo(path).isRelative() && !path.startsWith(QLatin1Char(':')))
            path = QDir(userFolder).filePath(path);
        if (!QFileInfo(path).isFile())
            continue;
        // Read once per template: a count of 3 inserts three devices from the same map.
        const QVariantMap device =
            DeviceTemplateCatalog::readTemplateFile(path).value(QStringLiteral("device")).toMap();
        for (int n = 0; n < it.value(); ++n)
            m_model->insertDevice(portIndex, device);
    }
}

void DocumentController::removeItem()
{
    const QModelIndex index = currentIndex();
    ServerItem *item = ServerModel::itemFromIndex(index);
    if (!item)
        return;
    // Stays empty when nothing needs confirming: an empty port or device is removed at once, while
    // a tag is always asked about.
    QString question;
    switch (item->type()) {
    case ServerItem::PortKind:
        if (item->childCount() > 0)
            question = tr("You are going to delete non-empty port!<br>This will delete all devices connected to "
                          "this port.<br>Are you sure?");
        break;
    case ServerItem::DeviceKind:
        if (item->childCount() > 0)
            question = tr("You are going to delete non-empty device!<br>This will delete all tags belonging to "
                          "this device.<br>Are you sure?");
        break;
    case ServerItem::TagKind:
        question = tr("You are sure to delete tag <%1>?").arg(item->path());
        break;
    default:
        // Items of other kinds, the server among them, cannot be removed by this command.
        return;
    }
    // Anything but Ok, closing the box included, keeps the item.
    if (!question.isEmpty()
        && Dialogs::instance()->question(m_window, tr("Confirmation"), question,
                                         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
            != QMessageBox::Ok)
        return;
    m_model->removeRows(item->row(), 1, index.parent());
    emit actionsChanged();
}

void DocumentController::moveItemUp()
{
    const QModelIndex index = currentIndex();
    if (index.isValid())
        m_model->moveItemUp(index);
    // The item's new position can change whether it may move further, so the actions are looked at
    // again.
    emit actionsChanged();
}

void DocumentController::moveItemDown()
{
    const QModelIndex index = currentIndex();
    if (index.isValid())
        m_model->moveItemDown(index);
    emit actionsChanged();
}

void DocumentController::publishCopy()
{
    // The copy also goes to the system clipboard as the item's object, readable and
    // editable in any text editor and pasteable into another running program.
    const QJsonDocument document = QJsonDocument::fromJson(m_model->copiedData().toUtf8());
    // Stored before the text is set, because the clipboard's change signal can arrive during
    // setText(). clipboardChanged() compares with this string to recognise our own copy.
    m_publishedCopy = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_publishedCopy);
}

bool DocumentController::clipboardObject(QVariantMap *object, int *kind) const
{
    // Kind 0 stands for no usable object; both outputs are then left untouched.
    if (m_clipboardKind == 0)
        return false;
    *object = m_clipboardObject;
    *kind = m_clipboardKind;
    return true;
}

void DocumentController::clipboardChanged()
{
    // Read once per change of the clipboard, not on every look of the actions.
    m_clipboardKind = 0;
    // Forgotten before the new text is looked at, so that plain text or broken JSON leaves no
    // earlier object behind to paste.
    m_clipboardObject.clear();
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    // Text equal to our own last copy is skipped, which leaves the paste to the model's buffer.
    // Once the user edits that text and copies it again, it differs and is taken as an object.
    if (!text.isEmpty() && text != m_publishedCopy) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        // A JSON array or any text that does not parse is ordinary clipboard content here, not an
        // error, and the kind stays 0.
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            m_clipboardObject = document.object().toVariantMap();
            m_clipboardKind = ServerModel::objectKind(m_clipboardObject);
        }
    }
    emit actionsChanged();
}

void DocumentController::copy()
{
    // The clipboard is replaced only when the model took the copy, so a refused copy leaves the
    // user's clipboard as it was.
    if (m_model->copy(currentIndex()))
        publishCopy();
    emit actionsChanged();
}

void DocumentController::cut()
{
    const QModelIndex index = currentIndex();
    // The published text comes from the model's buffer, not from the tree, so it can still be made
    // after the item has been cut out.
    if (m_model->canCopy(index) && m_model->cut(index))
        publishCopy();
    emit actionsChanged();
}

void DocumentController::paste()
{
    const QModelIndex index = currentIndex();
    // The system clipboard holds the latest copy of any program, ours included (our
    // own copy there is the buffer's): an item object of another program, or one
    // edited as text, is pasted when its kind fits; anything else leaves the paste
    // to the buffer.
    QVariantMap object;
    int kind = 0;
    // Both conditions are needed: an object whose kind does not fit at this place does not block
    // the paste of the buffer.
    if (clipboardObject(&object, &kind) && m_model->canPasteKind(index, kind))
        m_model->pasteObject(index, kind, object);
    else
        m_model->paste(index);
    emit actionsChanged();
}

// Returns true only when the template was written. Cancelling, a built-in name, a refused
// overwrite and a write error all give false.
bool DocumentController::saveAsTemplate()
{
    auto *device = qobject_cast<Device *>(currentItem());
    if (!device)
        return false;
    DeviceTemplateCatalog *catalog = DeviceTemplateCatalog::instance();
    // The device's name is the suggested id; producer and comment start empty.
    SaveAsTemplateDialog::Record record{device->name(), QString(), QString()};
    if (!chooseTemplateRecord(&record))
        return false;
    // Checked here although the dialog already gets the forbidden names, because a chooser
    // function can supply a record without that dialog.
    if (catalog->builtInTemplateExists(record.id)) {
        Dialogs::instance()->critical(m_window, tr("Error"),
                                      tr("Embedded template '%1' already exists.").arg(record.id));
        return false;
    }
    if (catalog->userTemplateExists(record.id)
        && Dialogs::instance()->question(m_window, tr("Confirmation required"),
                                         tr("Template '%1' already exists. Do you want to overwrite it?")
                                             .arg(record.id),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
        return false;
    if (!catalog->saveAsTemplate(device, record.id, record.producer, record.comment)) {
        reportError(tr("can't save template '%1', '%2'").arg(record.id, catalog->lastError()));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- tags as CSV

namespace {

// CSV commands work on one device or on the whole server; ports and single tags are not a scope.
bool csvScope(const ServerItem *item)
{
    return item && (item->type() == ServerItem::DeviceKind || item->type() == ServerItem::ServerKind);
}

} // namespace

bool DocumentController::exportTags(const ServerItem *scope, const QString &path)
{
    if (!csvScope(scope))
        return false;
    // The whole text is built in memory before the file is touched, so the write either gets all
    // of it or is reported as failed.
    const QByteArray text = tagcsv::exportTags(scope);
    QString reason;
    if (!AtomicFile::write(path, text, &reason)) {
        reportError(tr("can't save file '%1', '%2'").arg(path, reason));
        return false;
    }
    return true;
}

// Works in two stages: the plan is computed from the file and shown to the user, and the tree is
// altered only after Ok. False means that no change was started.
bool DocumentController::importTags(ServerItem *scope, const QString &path)
{
    if (!csvScope(scope) || !m_editingEnabled)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reportError(tr("can't read file '%1', '%2'").arg(path, file.errorString()));
        return false;
    }
    const tagcsv::Plan plan = tagcsv::planImport(file.readAll(), scope);
    QStringList problems;
    for (const tagcsv::Problem &problem : plan.problems)
        problems.append(TagCsvCommand::problemText(problem));
    // Problems alone do not stop an import: with 10 good rows and 2 bad ones the user is asked,
    // and the bad ones are listed. Only a fatal problem or an empty list of changes ends it here.
    if (plan.fatal || plan.changes.isEmpty()) {
        QString text = tr("No tag can be imported from '%1'.").arg(path);
        if (!problems.isEmpty())
            text += QLatin1Char('\n') + problems.join(QLatin1Char('\n'));
        reportError(text);
        return false;
    }
    QString text = tr("Import tags from '%1'?\n%2 new, %3 updated.")
                       .arg(path)
                       .arg(plan.added())
                       .arg(plan.updated());
    if (!problems.isEmpty())
        text += QLatin1Char('\n') + tr("These rows cannot be taken and are left out:") + QLatin1Char('\n')
            + problems.join(QLatin1Char('\n'));
    if (Dialogs::instance()->question(m_window, tr("Confirmation"), text, QMessageBox::Ok | QMessageBox::Cancel,
                                      QMessageBox::Cancel)
        != QMessageBox::Ok)
        return false;

    for (const tagcsv::Change &change : plan.changes) {
        Tag *tag = change.tag;
        // A change without a tag stands for a new one, which needs a row in its device before the
        // values can be applied.
        if (!tag) {
            const QModelIndex deviceIndex = m_model->item_index(change.device);
            // The child count is read again for each change, so new tags go to the end in file
            // order: in a device with 4 tags, two new ones get rows 4 and 5. A refused insertion
            // skips that change only.
            if (!m_model->insertRows(change.device->childCount(), 1, deviceIndex))
                continue;
            tag = qobject_cast<Tag *>(m_model->lastInserted());
        }
        tagcsv::applyValues(tag, change.values);
        // The values are set on the tag directly, past the model, so the model has to be told
        // which item changed.
        m_model->itemChanged(tag);
    }
    emit actionsChanged();
    return true;
}

void DocumentController::exportTagsToCsv()
{
    const ServerItem *scope = currentItem();
    // Tested before the dialog, so that the user is not asked for a file name that could not be
    // used.
    if (!csvScope(scope))
        return;
    const QString path = Dialogs::instance()->saveFileName(m_window, tr("Export tags"), startFolder(), csvFilter());
    if (!path.isEmpty())
        exportTags(scope, path);
}

void DocumentController::importTagsFromCsv()
{
    ServerItem *scope = currentItem();
    if (!csvScope(scope) || !m_editingEnabled)
        return;
    const QString path = Dialogs::instance()->openFileName(m_window, tr("Import tags"), startFolder(), csvFilter());
    if (!path.isEmpty())
        importTags(scope, path);
}

// Returns a new menu owned by the given parent, or null for an item that is no CSV scope. The
// index only chooses the texts; the actions work on the current item, so the caller must make it
// current first.
QMenu *DocumentController::createContextMenu(const QModelIndex &index, QWidget *parent)
{
    const ServerItem *item = ServerModel::itemFromIndex(index);
    if (!csvScope(item))
        return nullptr;
    auto *menu = new QMenu(parent);
    const bool device = item->type() == ServerItem::DeviceKind;
    QAction *exportAction = menu->addAction(device ? tr("Export tags of the device to CSV...")
                                                   : tr("Export all tags to CSV..."));
    exportAction->setObjectName(QStringLiteral("actionExportTags"));
    connect(exportAction, &QAction::triggered, this, &DocumentController::exportTagsToCsv);
    QAction *importAction = menu->addAction(device ? tr("Import tags of the device from CSV...")
                                                   : tr("Import tags from CSV..."));
    importAction->setObjectName(QStringLiteral("actionImportTags"));
    // The entry stays visible but greyed out while editing is off, and importTags() refuses then
    // as well.
    importAction->setEnabled(m_editingEnabled);
    connect(importAction, &QAction::triggered, this, &DocumentController::importTagsFromCsv);
    return menu;
}

void DocumentController::showContextMenu(const QPoint &position)
{
    if (!m_tree)
        return;
    const QModelIndex viewIndex = m_tree->indexAt(position);
    if (!viewIndex.isValid())
        return;
    // The commands act on the current item: the one the menu was opened on.
    m_tree->setCurrentIndex(viewIndex);
    // currentIndex() turns the view's index into one of m_model before the menu is built.
    QMenu *menu = createContextMenu(currentIndex(), m_tree);
    if (!menu)
        return;
    // popup() returns at once, so the menu has to delete itself on closing; otherwise one would
    // pile up under the tree for each click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_tree->viewport()->mapToGlobal(position));
}
