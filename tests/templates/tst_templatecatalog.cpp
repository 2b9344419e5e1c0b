// The template catalogue: built-in and user folders, overrides, duplicate and
// invalid files, saving a device as a template.

#include "templates/devicetemplatecatalog.h"

#include "config/device.h"
#include "config/server.h"
#include "config/tag.h"
#include "frame/debugqt.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes the smallest template file the tests need: a comment to recognise it by and a device
// without tags.
QByteArray templateText(const QString &id, const QString &comment)
{
    QJsonObject object{{"comment", comment},
                       {"device", QJsonObject{{"name", "D"}, {"tags", QJsonArray{}}}}};
    // Only a null id leaves the key out, which is how userFolderRules() gets its file without an
    // id. An empty but non-null string would still be written.
    if (!id.isNull())
        object.insert(QStringLiteral("id"), id);
    return QJsonDocument(object).toJson();
}

} // namespace

// Each test works on its own user folder and its own log. The usual order is to write the user
// files, load a local catalogue, then ask the catalogue, the files on disk or the log.
class TestTemplateCatalog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for a test with data
    // around each row.
    void init();
    void cleanup();
    void builtInFolders();
    void userFileOverridesBuiltIn();
    void userFolderRules();
    void existenceChecks();
    void saveAsTemplateRoundTrip();
    void saveAsTemplateOverwrites();
    void saveAsTemplateRefusesPaths_data();
    void saveAsTemplateRefusesPaths();
    void changeToCustomKeepsTags();

private:
    void writeUserFile(const QString &name, const QByteArray &text);
    bool logged(const QString &text) const;

    // Owns the temporary folder. Resetting it deletes the folder with the files the test wrote.
    QScopedPointer<QTemporaryDir> m_user;
    QScopedPointer<DebugQt> m_sink;
    // Lines received from m_sink since init(). logged() searches them.
    QStringList m_log;
};

void TestTemplateCatalog::init()
{
    m_user.reset(new QTemporaryDir);
    QVERIFY(m_user->isValid());
    // Emptied so that a line from an earlier test can't satisfy logged().
    m_log.clear();
    m_sink.reset(new DebugQt(DebugQt::LevelErr | DebugQt::LevelInfo | DebugQt::Message));
    m_sink->setEmitting(true);
    // Connected before a test creates its catalogue, so the messages of load() are captured as
    // well.
    connect(m_sink.data(), &DebugQt::msg, this, [this](const QString &line) { m_log.append(line); });
}

void TestTemplateCatalog::cleanup()
{
    // The sink goes first, so nothing more is recorded while the folder is being removed.
    m_sink.reset();
    m_user.reset();
}

void TestTemplateCatalog::writeUserFile(const QString &name, const QByteArray &text)
{
    QFile file(m_user->filePath(name));
    // A failing check here leaves only this helper. The test counts as failed, but its caller goes
    // on to the next line.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

bool TestTemplateCatalog::logged(const QString &text) const
{
    // A substring match, so callers need not know what prefix a log line carries.
    return std::any_of(m_log.cbegin(), m_log.cend(),
                       [&text](const QString &line) { return line.contains(text); });
}

void TestTemplateCatalog::builtInFolders()
{
    DeviceTemplateCatalog catalog;
    // The spy exists before load(), so a count of 1 means exactly one signal for a whole load, not
    // one for each folder or file.
    QSignalSpy changed(&catalog, &DeviceTemplateCatalog::changed);
    QVERIFY(catalog.load(m_user->path()));
    QCOMPARE(changed.count(), 1);

    const QStringList ids = catalog.templateIds();
    QVERIFY(ids.contains(QStringLiteral("VPM-310")));
    QVERIFY(ids.contains(QStringLiteral("VDIO-16")));
    // Plain QString order, which compares character codes, so capitals come before small letters.
    QVERIFY(std::is_sorted(ids.cbegin(), ids.cend()));
    // The empty device is for the add dialog only.
    QVERIFY(!ids.contains(QStringLiteral("Modbus_device")));
    QVERIFY(!catalog.fullTemplateIds().contains(QStringLiteral("Modbus_device")));
    // This list holds file names, not ids: the file is modbus_device.tpl in small letters, while
    // the id inside it is Modbus_device.
    QVERIFY(catalog.builtInFileNames().contains(QStringLiteral("modbus_device.tpl")));
    QVERIFY(catalog.builtInPaths().contains(QStringLiteral(":/templates_full/VPM-310.tpl")));
    // The scan table beside the templates is not a template file.
    QVERIFY(!catalog.builtInFileNames().contains(QStringLiteral("scantable.json")));

    // Compact and full variants of one kind are different objects.
    const QVariantList compactTags =
        catalog.templateData(QStringLiteral("VPM-310")).value("device").toMap().value("tags").toList();
    const QVariantList fullTags =
        catalog.fullTemplateData(QStringLiteral("VPM-310")).value("device").toMap().value("tags").toList();
    QVERIFY(!compactTags.isEmpty());
    // Strictly more tags, which also shows that the two lookups don't return the same object.
    QVERIFY(fullTags.size() > compactTags.size());
    // An unknown id gives an empty map, which callers use as the test for existence.
    QVERIFY(catalog.templateData(QStringLiteral("nothing")).isEmpty());
    // The lookup is exact: VPM-310 has a full variant, but an id that merely starts with that name
    // does not get it.
    QVERIFY(catalog.fullTemplateData(QStringLiteral("VPM-310_r1")).isEmpty());
    QVERIFY(logged(QStringLiteral("Search templates in :/templates_full")));
}

void TestTemplateCatalog::userFileOverridesBuiltIn()
{
    // The override goes by file name. This file keeps the built-in id, the next one has a built-in
    // name but a new id, so the two effects can be told apart.
    writeUserFile(QStringLiteral("VPM-310.tpl"), templateText(QStringLiteral("VPM-310"), "mine"));
    writeUserFile(QStringLiteral("VTC-48.tpl"), templateText(QStringLiteral("MyController"), "renamed"));

    DeviceTemplateCatalog catalog;
    catalog.load(m_user->path());
    // Taken in both maps, and by the user pass not a second time.
    QCOMPARE(catalog.templateData(QStringLiteral("VPM-310")).value("comment").toString(),
             QStringLiteral("mine"));
    QCOMPARE(catalog.fullTemplateData(QStringLiteral("VPM-310")).value("comment").toString(),
             QStringLiteral("mine"));
    // A second pass over the same file would meet its own id and log this message.
    QVERIFY(!logged(QStringLiteral("catalog already contains template 'VPM-310'")));
    // The override replaces the file, so its id is the one that counts.
    QVERIFY(!catalog.templateIds().contains(QStringLiteral("VTC-48")));
    // The file replaced VTC-48.tpl, so the old id is gone and the content is found under the new
    // one.
    QCOMPARE(catalog.templateData(QStringLiteral("MyController")).value("comment").toString(),
             QStringLiteral("renamed"));
    QVERIFY(!logged(QStringLiteral("FULL catalog already contains template")));
    // Built-in names stay forbidden for the save dialog.
    QVERIFY(catalog.builtInFileNames().contains(QStringLiteral("VPM-310.tpl")));
}

void TestTemplateCatalog::userFolderRules()
{
    // Two files with one id: the entry of b.tpl must replace that of a.tpl, and the clash must be
    // logged.
    writeUserFile(QStringLiteral("a.tpl"), templateText(QStringLiteral("Pump"), "a"));
    writeUserFile(QStringLiteral("b.tpl"), templateText(QStringLiteral("Pump"), "b"));
    writeUserFile(QStringLiteral("noid.tpl"), templateText(QString(), "no id"));
    // JSON cut off in the middle, to go with the file above that parses but has no id. Both must
    // be reported as invalid under their full path.
    writeUserFile(QStringLiteral("broken.tpl"), "{ \"id\": ");
    // Its content is a valid template, so only the file name ending can keep it out.
    writeUserFile(QStringLiteral("other.json"), templateText(QStringLiteral("NotATemplate"), "x"));

    DeviceTemplateCatalog catalog;
    // Invalid files are skipped and logged, yet load() still reports success.
    QVERIFY(catalog.load(m_user->path()));
    QCOMPARE(catalog.templateData(QStringLiteral("Pump")).value("comment").toString(),
             QStringLiteral("b"));
    QVERIFY(logged(QStringLiteral("catalog already contains template 'Pump'")));
    QVERIFY(logged(QStringLiteral("invalid template '%1'").arg(m_user->filePath("noid.tpl"))));
    QVERIFY(logged(QStringLiteral("invalid template '%1'").arg(m_user->filePath("broken.tpl"))));
    QVERIFY(!catalog.templateIds().contains(QStringLiteral("NotATemplate")));
    // User templates are compact ones only.
    QVERIFY(!catalog.fullTemplateIds().contains(QStringLiteral("Pump")));

    // A missing user folder leaves the built-in templates.
    catalog.load(m_user->filePath(QStringLiteral("missing")));
    // The same catalogue object was loaded a second time, so this also shows that load() starts
    // afresh and drops the earlier user entries.
    QVERIFY(!catalog.templateIds().contains(QStringLiteral("Pump")));
    QVERIFY(catalog.templateIds().contains(QStringLiteral("VPM-310")));
}

void TestTemplateCatalog::existenceChecks()
{
    writeUserFile(QStringLiteral("Mine.tpl"), templateText(QStringLiteral("Mine"), "m"));
    DeviceTemplateCatalog catalog;
    catalog.load(m_user->path());
    QVERIFY(catalog.builtInTemplateExists(QStringLiteral("VFX-22")));
    // Asked by file name: the id of this template is spelled with a capital M.
    QVERIFY(catalog.builtInTemplateExists(QStringLiteral("modbus_device")));
    // The two checks don't overlap: a user template is not reported as built-in, nor a built-in
    // one as the user's.
    QVERIFY(!catalog.builtInTemplateExists(QStringLiteral("Mine")));
    QVERIFY(catalog.userTemplateExists(QStringLiteral("Mine")));
    QVERIFY(!catalog.userTemplateExists(QStringLiteral("VFX-22")));
}

void TestTemplateCatalog::saveAsTemplateRoundTrip()
{
    Server root;
    ServerItem *port = root.addChild(QStringLiteral("P"), -1);
    auto *device = static_cast<Device *>(port->addChild(QStringLiteral("Boiler"), -1));
    device->setAddress(7);
    auto *tag = static_cast<Tag *>(device->addChild(QStringLiteral("Temperature"), -1));
    tag->setDeviceType(Tag::DeviceInt16);
    // Hexadecimal on purpose: the copy must show the text "0x10" again, not the number it stands
    // for.
    tag->setAddressText(QStringLiteral("0x10"));
    tag->setComment(QStringLiteral("0.1 degC"));

    DeviceTemplateCatalog catalog;
    catalog.load(m_user->path());
    // Created after load(), so only the signal from saving is counted.
    QSignalSpy changed(&catalog, &DeviceTemplateCatalog::changed);
    QVERIFY(catalog.saveAsTemplate(device, QStringLiteral("Pump"), QStringLiteral("Velmora"),
                                   QStringLiteral("Pump station")));
    QCOMPARE(changed.count(), 1);
    QVERIFY(QFile::exists(m_user->filePath(QStringLiteral("Pump.tpl"))));
    // The new template is available at once, without another call of load() by the test.
    QVERIFY(catalog.templateIds().contains(QStringLiteral("Pump")));

    // Read back from disk through the static function, so the check doesn't rely on what the
    // catalogue keeps in memory.
    const QVariantMap file = DeviceTemplateCatalog::readTemplateFile(m_user->filePath("Pump.tpl"));
    QCOMPARE(file.value("id").toString(), QStringLiteral("Pump"));
    QCOMPARE(file.value("name").toString(), QStringLiteral("Pump"));
    QCOMPARE(file.value("producer").toString(), QStringLiteral("Velmora"));
    QCOMPARE(file.value("comment").toString(), QStringLiteral("Pump station"));
    // The version is made while saving and can't be predicted, so only its form of exactly
    // fourteen digits is checked.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{14}$")).match(file.value("version").toString()).hasMatch());

    QVariantMap expected = device->save();
    // The device is called Boiler, but the template's device object carries the template's name.
    // All other fields must equal what save() returns.
    expected.insert(QStringLiteral("name"), QStringLiteral("Pump"));
    // Through JSON, numbers come back as doubles: compare as JSON.
    QCOMPARE(QJsonObject::fromVariantMap(file.value("device").toMap()),
             QJsonObject::fromVariantMap(expected));

    // The saved template makes the same device again.
    ServerItem *copy = port->addChild(QStringLiteral("Copy"), -1);
    // Applied to a second device under the same port, which must take over the tag but keep its
    // own name, Copy.
    QVERIFY(static_cast<Device *>(copy)->applyTemplate(file.value("device").toMap()));
    QCOMPARE(copy->childCount(), 1);
    const auto *copiedTag = static_cast<Tag *>(copy->child(0));
    QCOMPARE(copiedTag->name(), QStringLiteral("Temperature"));
    QCOMPARE(copiedTag->deviceType(), int(Tag::DeviceInt16));
    QCOMPARE(copiedTag->addressText(), QStringLiteral("0x10"));
    QCOMPARE(copy->name(), QStringLiteral("Copy"));
}

void TestTemplateCatalog::saveAsTemplateOverwrites()
{
    QJsonObject old = QJsonDocument::fromJson(templateText(QStringLiteral("Pump"), "old")).object();
    // A key that saving doesn't write. It would survive if the new content were merged into the
    // old file instead of replacing it.
    old.insert(QStringLiteral("extra"), QStringLiteral("left over"));
    writeUserFile(QStringLiteral("Pump.tpl"), QJsonDocument(old).toJson());

    Server root;
    auto *device = static_cast<Device *>(root.addChild(QStringLiteral("P"), -1)->addChild(QStringLiteral("D"), -1));
    DeviceTemplateCatalog catalog;
    catalog.load(m_user->path());
    QVERIFY(catalog.saveAsTemplate(device, QStringLiteral("Pump"), QString(), QStringLiteral("new")));
    const QVariantMap file = DeviceTemplateCatalog::readTemplateFile(m_user->filePath("Pump.tpl"));
    QCOMPARE(file.value("comment").toString(), QStringLiteral("new"));
    QVERIFY(!file.contains(QStringLiteral("extra")));
    // The entry in memory must change too, since load() had already read the old file under this
    // id.
    QCOMPARE(catalog.templateData(QStringLiteral("Pump")).value("comment").toString(),
             QStringLiteral("new"));
}

void TestTemplateCatalog::saveAsTemplateRefusesPaths_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << QString();
    QTest::newRow("parent folder") << QStringLiteral("../outside");
    QTest::newRow("sub folder") << QStringLiteral("a/b");
    // Refused on every platform, although a backslash separates folders only on Windows.
    QTest::newRow("backslash") << QStringLiteral("a\\b");
    QTest::newRow("dot dot") << QStringLiteral("..");
}

void TestTemplateCatalog::saveAsTemplateRefusesPaths()
{
    QFETCH(QString, id);
    // The user folder lies one level below the temporary folder, so a file saved as "../outside"
    // would land where the listing below can see it.
    const QString userFolder = m_user->filePath(QStringLiteral("user"));
    QVERIFY(QDir().mkpath(userFolder));
    Server root;
    auto *device = static_cast<Device *>(root.addChild(QStringLiteral("P"), -1)->addChild(QStringLiteral("D"), -1));
    DeviceTemplateCatalog catalog;
    catalog.load(userFolder);
    QSignalSpy changed(&catalog, &DeviceTemplateCatalog::changed);
    QVERIFY(!catalog.saveAsTemplate(device, id, QString(), QString()));
    // A refused save must not announce a change, since the catalogue is still the same.
    QCOMPARE(changed.count(), 0);
    // Nothing was written anywhere in or beside the user folder.
    QCOMPARE(QDir(m_user->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("user")});
    // Hidden entries are listed on purpose: with the id ".." the file name would begin with a dot,
    // which Unix treats as hidden.
    QVERIFY(QDir(userFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

void TestTemplateCatalog::changeToCustomKeepsTags()
{
    DeviceTemplateCatalog catalog;
    catalog.load(m_user->path());
    Server root;
    auto *device = static_cast<Device *>(root.addChild(QStringLiteral("P"), -1)->addChild(QStringLiteral("Drive"), -1));
    QVERIFY(device->applyTemplate(catalog.deviceObject(QStringLiteral("VFX-22"), false)));
    // Deletions left to deleteLater() are carried out before the children are counted, as no event
    // loop runs in this test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int tagCount = device->childCount();
    QVERIFY(tagCount > 0);
    QCOMPARE(device->templateId(), QStringLiteral("VFX-22"));

    // Created after the template was applied, so it counts only the signal of setTemplateId().
    QSignalSpy templateChanged(device, &Device::deviceTemplateChanged);
    device->setTemplateId(QStringLiteral("custom"));
    QCOMPARE(templateChanged.count(), 1);
    QCOMPARE(templateChanged.at(0).at(0).toString(), QStringLiteral("custom"));
    // Changing the id by itself only relabels the device. The tags are exchanged by
    // applyTemplate(), as the last part of the test shows.
    QCOMPARE(device->childCount(), tagCount);

    // An id without a full variant gives an empty object. Callers that want a fallback have to ask
    // again for the compact one.
    QVERIFY(catalog.deviceObject(QStringLiteral("VPM-310_r1"), true).isEmpty());

    // Back to the template in its full variant: the tags become the full set.
    QVERIFY(device->applyTemplate(catalog.deviceObject(QStringLiteral("VFX-22"), true)));
    // Flushed again before counting, so that tags of the former set still waiting for deletion
    // can't raise the number.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(device->childCount() > tagCount);
    QVERIFY(device->isFullTemplate());
    // The id "custom" set above must be overwritten by the template's own id, while the name Drive
    // stays.
    QCOMPARE(device->templateId(), QStringLiteral("VFX-22"));
    QCOMPARE(device->name(), QStringLiteral("Drive"));
}

// Runs with a QCoreApplication but no GUI. The moc file is included below because the class with
// Q_OBJECT is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestTemplateCatalog)
#include "tst_templatecatalog.moc"
