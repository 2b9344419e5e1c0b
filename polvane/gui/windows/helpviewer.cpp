/*
 * Shows a text file read-only in a top-level window. openHelpFile() notes in m_openFailed whether
 * the file could be opened, and retranslate() consults that flag on a language change: a failure
 * message is rewritten in the new language, while a loaded manual is left untouched.
 */
#include "helpviewer.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

HelpViewer::HelpViewer(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpViewer"));
    resize(487, 387);
    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("plainTextEdit"));
    m_view->setReadOnly(true);
    m_closeButton = new QPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    // Hiding keeps the loaded text and the scroll position for the next time the window is shown.
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::hide);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addLayout(buttons);
    retranslate();
}

HelpViewer::~HelpViewer() = default;

void HelpViewer::openHelpFile(const QString &path)
{
    m_view->clear();
    QFile file(path);
    // Set on each call, so a successful open after a failed one stops retranslate() from
    // overwriting the manual.
    m_openFailed = !file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (m_openFailed) {
        m_view->setPlainText(tr("Can't open help file"));
        return;
    }
    // The manual is ours and kept in UTF-8.
    m_view->setPlainText(QString::fromUtf8(file.readAll()));
    m_view->moveCursor(QTextCursor::Start);
}

QString HelpViewer::text() const
{
    return m_view->toPlainText();
}

void HelpViewer::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void HelpViewer::retranslate()
{
    setWindowTitle(tr("Help"));
    m_view->setAccessibleName(tr("Manual"));
    m_closeButton->setText(tr("Close"));
    if (m_openFailed)
        m_view->setPlainText(tr("Can't open help file"));
}
