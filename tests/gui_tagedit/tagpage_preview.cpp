// Shows the tag page for a float32 tag of a simulated slave whose value moves, with
// repeated test reads feeding the trend and a stretch without a good value, and
// saves a picture of it: "tagpage_preview <png> [seconds] [ru]". Built on demand only
// (target tagpage_preview), for looking at the page.
#include "modbusiofixture.h"

#include "tagedit/tageditor.h"
#include "tagedit/tagtrend.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>
#include <QTranslator>

using namespace modbusio;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString picture = args.value(1, QStringLiteral("tagpage.png"));
    const int seconds = args.value(2, QStringLiteral("40")).toInt();
    QTranslator russian;
    if (args.value(3) == QLatin1String("ru") && russian.load(QStringLiteral(":/lang/tagedit_ru_ru.qm")))
        QCoreApplication::installTranslator(&russian);

    Slave slave;
    if (!slave.startSim(true, {QStringLiteral("--live"), QStringLiteral("--set"),
                               QStringLiteral("dyn hr 10 float32 sine amplitude=12 period=20 center=48.5")}))
        return 1;
    Tree tree;
    tree.useTcp(slave.tcpPort());
    tree.port->setResponseTimeout(1000);
    Tag *tag = tree.addTag(QStringLiteral("Level"), Tag::DeviceFloat32, QStringLiteral("10"), 3, 16);
    tag->setComment(QStringLiteral("Tank 2 level, %"));
    tag->setPeriod(250);
    tag->setEnabled(true, false);

    TagEditor editor;
    editor.resize(600, 800);
    editor.trend()->setSpanMs(std::max(20, seconds) * 1000);
    editor.setItem(tag);
    editor.show();
    editor.findChild<QCheckBox *>(QStringLiteral("repeatCheckBox"))->setChecked(true);

    // A stretch of failed reads in the middle: an address text that is no address.
    QTimer::singleShot(seconds * 1000 / 2, &editor, [tag] { tag->setAddressText(QStringLiteral("AF")); });
    QTimer::singleShot(seconds * 1000 * 2 / 3, &editor, [tag] { tag->setAddressText(QStringLiteral("10")); });
    QTimer::singleShot(seconds * 1000, &editor, [&] {
        editor.findChild<QCheckBox *>(QStringLiteral("repeatCheckBox"))->setChecked(false);
        editor.waitForTest();
        editor.grab().save(picture);
        app.quit();
    });
    return app.exec();
}
