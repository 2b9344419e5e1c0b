#include "startupoptions.h"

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
        else
            options.extraArguments.append(argument);
    }
    return options;
}

bool StartupOptions::isEmbedding() const
{
    return extraArguments.contains(QLatin1String("-Embedding"));
}
