#include "startupoptions.h"

namespace {

// "--name VALUE" or "--name=VALUE" at *i; advances *i past what it took. A name
// without its value records the name in *missing.
bool takeValue(const QStringList &arguments, qsizetype *i, const QString &name, QString *value,
               QString *missing)
{
    const QString &argument = arguments.at(*i);
    if (argument.startsWith(name + QLatin1Char('='))) {
        *value = argument.mid(name.size() + 1);
        if (value->isEmpty())
            *missing = name;
        return true;
    }
    if (argument != name)
        return false;
    if (*i + 1 < arguments.size()) {
        ++*i;
        *value = arguments.at(*i);
    }
    if (value->isEmpty())
        *missing = name;
    return true;
}

} // namespace

StartupOptions StartupOptions::parse(const QStringList &arguments)
{
    StartupOptions options;
    options.allArguments = arguments;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-r"))
            options.registerServer = true;
        else if (argument == QLatin1String("-u"))
            options.unregisterServer = true;
        else if (takeValue(arguments, &i, QStringLiteral("--export-tags"), &options.exportTagsFile,
                           &options.missingValueOption))
            continue;
        else if (takeValue(arguments, &i, QStringLiteral("--import-tags"), &options.importTagsFile,
                           &options.missingValueOption))
            continue;
        else
            options.extraArguments.append(argument);
    }
    return options;
}

bool StartupOptions::isEmbedding() const
{
    return extraArguments.contains(QLatin1String("-Embedding"));
}
