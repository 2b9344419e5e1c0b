#pragma once

class QString;

// Appends one diagnostic line and a line break to the log file, creating it when
// needed. The file is opened and closed for every line, so lines written by earlier
// runs stay; a file that cannot be opened is skipped silently.
void appendLogLine(const QString &path, const QString &line);
