// Write messages from the broker (<tag topic>/set): any payload gives a text or a reason,
// and a value taken for a tag, published as the program publishes values, comes back
// from its own message as the same value.

#include "fuzzcheck.h"

#include "clients/clientvalues.h"
#include "config/tag.h"
#include "mqtt/mqttpayload.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    QString text;
    QString error;
    if (!MqttPayload::writtenText(payload, &text, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    for (int type = Tag::ServerBool; type <= Tag::ServerFloat64; ++type) {
        const QVariant written = ClientValues::fromText(text, type);
        if (!written.isValid())
            continue;
        // Polled back, a uint32 written as the int of its bits is a uint.
        const QVariant value = type == Tag::ServerUInt32 ? QVariant(written.toUInt()) : written;
        // The value as published: a JSON object whose "value" a write may send back.
        const QByteArray message = MqttPayload::valueMessage(value, type, Tag::QualityGood, 0);
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(message, &parse);
        FUZZ_CHECK(parse.error == QJsonParseError::NoError && document.isObject());
        FUZZ_CHECK(document.object().contains(QStringLiteral("value")));

        const QByteArray json = MqttPayload::valueJson(value, type);
        for (const QByteArray &echo : {json, QByteArray("{\"value\": " + json + "}")}) {
            QString again;
            FUZZ_CHECK(MqttPayload::writtenText(echo, &again, &error));
            const QVariant back = ClientValues::fromText(again, type);
            FUZZ_CHECK(back.isValid() && back == written);
        }
    }
    return 0;
}
