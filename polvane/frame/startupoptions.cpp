/*
 * Turns the argument list into a StartupOptions value in one pass from left to right. parse()
 * compares each argument with the plain switches first, then hands it to takeValue() for the two
 * options that carry a file name, and keeps whatever is left in extraArguments. isEmbedding()
 * reads its answer from those leftovers, so it depends on parse() not consuming that argument.
 */
#include "startupoptions.h"

namespace {

// "--name VALUE" or "--name=VALUE" at *i; advances *i past what it took. A name
// without its value records the name in *missing.
bool takeValue(const QStringList &arguments, qsizetype *i, const QString &name, QString *value,
               QString *missing)
{
    const QString &argument = arguments.at(*i);
    // With the "=" form, "--export-tags=a.csv" gives "a.csv", and a second "=" stays part of the
    // value. "--export-tags=" gives an empty value, which counts as missing.
    if (argument.startsWith(name + QLatin1Char('='))) {
        *value = argument.mid(name.size() + 1);
        if (value->isEmpty())
            *missing = name;
        return true;
    }
    if (argument != name)
        return false;
    // The next argument is taken whatever it looks like: in "--export-tags --run" the file name is
    // "--run", and polling is not asked for.
    if (*i + 1 < arguments.size()) {
        ++*i;
        *value = arguments.at(*i);
    }
    if (value->isEmpty())
        *missing = name;
    // True even when the value is missing: the option was recognised, so it must not end up in
    // extraArguments as well.
    return true;
}

} // namespace

StartupOptions StartupOptions::parse(const QStringList &arguments)
{
    StartupOptions options;
    options.allArguments = arguments;
    // The index is also moved by takeValue(), which steps over a separate value so that the loop
    // does not read it again as an option.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-r"))
            options.registerServer = true;
        else if (argument == QLatin1String("-u"))
            options.unregisterServer = true;
        else if (argument == QLatin1String("--run"))
            options.run = true;
        else if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            options.help = true;
        else if (argument == QLatin1String("--version"))
            options.version = true;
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
    // The comparison is case-sensitive and needs the whole argument.
    return extraArguments.contains(QLatin1String("-Embedding"));
}

QString StartupOptions::usage()
{
    return QStringLiteral(
        "Usage: polvane [--run] [-Embedding] [Qt options]\n"
        "       polvane -r | -u\n"
        "       polvane --export-tags FILE | --import-tags FILE\n"
        "\n"
        "Modbus data server and test bench: polls Modbus RTU and TCP devices, shows their\n"
        "values and serves them to clients on the session bus.\n"
        "\n"
        "  --run                 start polling at once\n"
        "  -Embedding            started by the session bus for a client: run mode with the\n"
        "                        OPC server on; ends when the bus goes away\n"
        "  -r                    register the OPC server with the session bus and exit\n"
        "  -u                    remove that registration and exit\n"
        "  --export-tags FILE    write the tags of the current configuration as CSV and exit\n"
        "  --import-tags FILE    add or update tags of the current configuration from CSV,\n"
        "                        save it and exit\n"
        "  -h, --help            show this text and exit\n"
        "  --version             show the version and exit\n"
        "\n"
        "Qt's options apply too, for example -platform offscreen. See polvane(1).\n");
}
