#include "simfaults.h"

#include <QHash>

bool FaultRule::matches(int number, int requestAddress) const
{
    return (requestNumber == 0 || requestNumber == number)
           && (address < 0 || address == requestAddress);
}

bool parseFaultRule(const QString &text, FaultRule *rule, QString *error)
{
    static const QHash<QString, FaultRule::Kind> kinds{
        {QStringLiteral("delay"), FaultRule::Delay},
        {QStringLiteral("late"), FaultRule::Delay},
        {QStringLiteral("silence"), FaultRule::Silence},
        {QStringLiteral("exception"), FaultRule::Exception},
        {QStringLiteral("garbage"), FaultRule::Garbage},
        {QStringLiteral("truncate"), FaultRule::Truncate},
        {QStringLiteral("bad-crc"), FaultRule::BadCrc},
        {QStringLiteral("wrong-slave"), FaultRule::WrongSlave},
        {QStringLiteral("wrong-tid"), FaultRule::WrongTid},
        {QStringLiteral("protocol-id"), FaultRule::ProtocolId},
        {QStringLiteral("wrong-echo"), FaultRule::WrongEcho},
        {QStringLiteral("extra"), FaultRule::Extra},
        {QStringLiteral("drop"), FaultRule::Drop},
    };
    FaultRule parsed;
    const QString kindAndArgument = text.section(QLatin1Char('@'), 0, 0);
    const QString where = text.section(QLatin1Char('@'), 1);
    const QString name = kindAndArgument.section(QLatin1Char(':'), 0, 0);
    const QString argument = kindAndArgument.section(QLatin1Char(':'), 1);
    bool ok = true;

    const auto kind = kinds.find(name);
    if (kind == kinds.end()) {
        *error = QStringLiteral("unknown fault '%1'").arg(name);
        return false;
    }
    parsed.kind = kind.value();
    const bool needsArgument = parsed.kind == FaultRule::Delay || parsed.kind == FaultRule::Exception;
    if (needsArgument)
        parsed.argument = argument.toInt(&ok, 0);
    if (!ok || parsed.argument < 0 || (needsArgument && argument.isEmpty())) {
        *error = QStringLiteral("fault '%1' needs a number after ':'").arg(text);
        return false;
    }
    if (where.startsWith(QLatin1String("addr=")))
        parsed.address = where.mid(5).toInt(&ok, 0);
    else if (!where.isEmpty())
        parsed.requestNumber = where.toInt(&ok, 0);
    if (!ok || parsed.requestNumber < 0) {
        *error = QStringLiteral("cannot read where the fault '%1' applies").arg(text);
        return false;
    }
    *rule = parsed;
    return true;
}

const FaultRule *findFault(const std::vector<FaultRule> &rules, int number, int address)
{
    for (const FaultRule &rule : rules) {
        if (rule.matches(number, address))
            return &rule;
    }
    return nullptr;
}
