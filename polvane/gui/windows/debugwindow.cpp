#include "debugwindow.h"
#include "fixedfont.h"
#include "textfile.h"

#include "base/dialogs.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

DebugWindow::DebugWindow(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DebugWindow"));
    resize(400, 300);
    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("pte_msgs"));
    m_view->setReadOnly(true);
    m_view->setFont(fixedFont());
    m_view->setMaximumBlockCount(m_lineLimit);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view->setUndoRedoEnabled(false);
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
    m_view->setMaximumBlockCount(n);
    if (m_pending.size() > n)
        m_pending.erase(m_pending.begin(), m_pending.end() - n);
    if (m_shown.size() > n)
        m_shown.erase(m_shown.begin(), m_shown.end() - n);
}

void DebugWindow::append(const QString &line)
{
    ++m_received;
    m_pending.append(simplified(line));
    // Lines beyond the limit would be dropped by the view anyway.
    if (m_pending.size() > m_lineLimit)
        m_pending.removeFirst();
    schedule();
}

void DebugWindow::appendLines(const QStringList &lines)
{
    m_received += quint64(lines.size());
    for (const QString &line : lines)
        m_pending.append(simplified(line));
    if (m_pending.size() > m_lineLimit)
        m_pending.erase(m_pending.begin(), m_pending.end() - m_lineLimit);
    schedule();
}

void DebugWindow::schedule()
{
    if (isVisible() && !m_flushTimer.isActive())
        m_flushTimer.start();
}

void DebugWindow::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    const bool replace = m_pending.size() * 2 >= m_lineLimit;
    m_shown.append(m_pending);
    if (m_shown.size() > m_lineLimit)
        m_shown.erase(m_shown.begin(), m_shown.end() - m_lineLimit);
    if (replace) {
        // A burst that refills most of the view: setting the whole text costs a third
        // of adding the lines and dropping as many old ones.
        m_view->setPlainText(m_shown.join(QLatin1Char('\n')));
        m_view->moveCursor(QTextCursor::End);
        m_view->ensureCursorVisible();
    } else {
        // One block per line; the view drops its oldest blocks beyond the limit.
        m_view->appendPlainText(m_pending.join(QLatin1Char('\n')));
    }
    m_pending.clear();
}

QStringList DebugWindow::lines()
{
    flush();
    return m_shown;
}

void DebugWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    flush();
}

void DebugWindow::on_clearButton_clicked()
{
    m_pending.clear();
    m_shown.clear();
    m_view->clear();
}

void DebugWindow::on_saveButton_clicked()
{
    Dialogs *dialogs = Dialogs::instance();
    const QString path = dialogs->saveFileName(this, tr("Save log to file.."), QString(), QString());
    if (path.isEmpty())
        return;
    QString reason;
    switch (TextFile::write(path, lines().join(QLatin1Char('\n')), &reason)) {
    case TextFile::Written:
        break;
    case TextFile::OpenFailed:
        dialogs->critical(this, tr("Error.."), tr("Can't open file '%1' for writing").arg(path));
        break;
    case TextFile::WriteFailed:
        dialogs->critical(this, tr("Error.."), tr("Can't write file '%1': %2").arg(path, reason));
        break;
    }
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
