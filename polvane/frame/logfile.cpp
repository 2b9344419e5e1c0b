/*
 * Encodes the line and its break in the locale's 8-bit encoding and appends both in one write.
 */
#include "logfile.h"

#include <QFile>
#include <QString>

void appendLogLine(const QString &path, const QString &line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write((line + QLatin1Char('\n')).toLocal8Bit());
}
