// Signs a notice with the key file of a given folder (made when missing) and
// prints the payload as a JSON object: notice_signer FOLDER NAME [KEY=VALUE...]
#include "core/alerts/SignedNotice.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char **argv)
{
    using namespace korvane;
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const auto key = WakeKey::loadOrCreate(folder + QStringLiteral("/watch.key"));
    if (!key)
        return 1;
    SignedNotice::Fields fields;
    for (int i = 3; i < argc; ++i) {
        const QString pair = QString::fromUtf8(argv[i]);
        const qsizetype eq = pair.indexOf(u'=');
        if (eq > 0)
            fields.insert(pair.left(eq), pair.mid(eq + 1));
    }
    const auto signedFields = SignedNotice::sign(QString::fromUtf8(argv[2]), fields, *key,
                                                 QDateTime::currentDateTimeUtc());
    QJsonObject object;
    for (auto it = signedFields.cbegin(); it != signedFields.cend(); ++it)
        object.insert(it.key(), it.value());
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
