/*
 * Queues incoming lines and hands them to the log view in batches. append() and appendLines() only
 * count and queue; schedule() starts a single-shot timer while the window is visible, and flush()
 * moves the queue into the view. Showing the window or calling lines() flushes too, so lines that
 * waited while it was hidden appear at once. Queue and view are held to the same line limit.
 */
#include "debugwindow.h"
#include "loglinemodel.h"
#include "logview.h"
#include "textfile.h"

#include "base/dialogs.h"

#include <QEvent>
#include <QGridLayout>
#include <QPushButton>

DebugWindow::DebugWindow(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DebugWindow"));
    resize(400, 300);
    m_view = new LogView(this);
    m_view->setObjectName(QStringLiteral("pte_msgs"));
    m_clearButton = new QPushButton(this);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_saveButton = new QPushButton(this);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));

    auto *layout = new QGridLayout(this);
    layout->addWidget(m_view, 0, 0, 1, 3);
    layout->addWidget(m_clearButton, 1, 0);
    layout->addWidget(m_saveButton, 1, 1);
    layout->setColumnStretch(2, 1);

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushInterval);
    connect(&m_flushTimer, &QTimer::timeout, this, &DebugWindow::flush);
    QMetaObject::connectSlotsByName(this);
    retranslate();
}

DebugWindow::~DebugWindow() = default;

QString DebugWindow::simplified(const QString &line)
{
    return line.simplified();
}

void DebugWindow::setLineLimit(int n)
{
    if (n < 1 || n > 9999)
        return;
    m_lineLimit = n;
    // The newest lines stay: with 300 pending and n = 100, the first 200 go.
    if (m_pending.size() > n)
        m_pending.erase(m_pending.begin(), m_pending.end() - n);
    m_view->trim(n);
}

void DebugWindow::append(const QString &line)
{
    ++m_received;
    // The queue was within the limit before, so it can now be over by one line at most.
    m_pending.append(line);
    // Lines beyond the limit would be dropped by the view anyway.
    if (m_pending.size() > m_lineLimit)
        m_pending.removeFirst();
    schedule();
}

void DebugWindow::appendLines(const QStringList &lines)
{
    m_received += quint64(lines.size());
    m_pending.append(lines);
    if (m_pending.size() > m_lineLimit)
        m_pending.erase(m_pending.begin(), m_pending.end() - m_lineLimit);
    schedule();
}

void DebugWindow::schedule()
{
    // A running timer is left alone. Restarting it for each line would let a steady stream put the
    // flush off for ever.
    if (isVisible() && !m_flushTimer.isActive())
        m_flushTimer.start();
}

void DebugWindow::flush()
{
    // flush() is also called directly, and a timer still running would then fire for nothing.
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    // Simplified only now, when they are shown: a flood drops most lines unseen.
    for (QString &line : m_pending)
        line = simplified(line);
    m_view->appendLines(m_pending, m_lineLimit);
    m_pending.clear();
}

QStringList DebugWindow::lines()
{
    flush();
    return m_view->lineModel()->lines();
}

void DebugWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    flush();
}

void DebugWindow::on_clearButton_clicked()
{
    // The queued lines go as well, or they would turn up in the cleared view at the next flush.
    // The received count is kept.
    m_pending.clear();
    m_view->clear();
}

void DebugWindow::on_saveButton_clicked()
{
    Dialogs *dialogs = Dialogs::instance();
    const QString path = dialogs->saveFileName(this, tr("Save log to file.."), QString(), QString());
    if (path.isEmpty())
        return;
    // lines() flushes first, so the file also gets the lines still queued when the dialog closes.
    TextFile::save(this, path, lines().join(QLatin1Char('\n')));
}

void DebugWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void DebugWindow::retranslate()
{
    setWindowTitle(tr("log window"));
    m_clearButton->setText(tr("Clear"));
    m_saveButton->setText(tr("Save"));
}
