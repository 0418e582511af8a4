#include "web/client/httptrust.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtDebug>

namespace {
QSet<QByteArray> &adopted()
{
    static QSet<QByteArray> certificates;
    return certificates;
}
} // namespace

const char *HttpTrust::systemFolder()
{
    return "/etc/ssl/certs";
}

bool HttpTrust::isSystemStore(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString system = QFileInfo(QString::fromLatin1(systemFolder())).canonicalFilePath();
    return !canonical.isEmpty() && (canonical == system || QFileInfo(canonical).absolutePath() == system);
}

void HttpTrust::adoptNamedStores()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QList<QSslCertificate> named;
    const QString bundle = QString::fromLocal8Bit(qgetenv("SSL_CERT_FILE"));
    if (!bundle.isEmpty() && !isSystemStore(bundle))
        named += QSslCertificate::fromPath(bundle, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    // The TLS library reads a colon-separated list of folders.
    const QString folders = QString::fromLocal8Bit(qgetenv("SSL_CERT_DIR"));
    for (const QString &path : folders.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (isSystemStore(path))
            continue;
        const QDir folder(path);
        for (const QString &entry : folder.entryList(QDir::Files))
            named += QSslCertificate::fromPath(folder.filePath(entry), QSsl::Pem,
                                               QSslCertificate::PatternSyntax::FixedString);
    }
    if (named.isEmpty())
        return;
    qDebug() << "HttpTrust: trusting" << named.size() << "certificates of SSL_CERT_FILE and SSL_CERT_DIR";
    for (const QSslCertificate &certificate : qAsConst(named))
        adopted().insert(certificate.toDer());
    // Added to the default list as it stands, so that the network layer still looks the rest up
    // in the system's folder when a chain needs it. A configuration given a list of its own
    // (QSslConfiguration::setCaCertificates() or addCaCertificates()) trusts that list alone:
    // the system's roots are then no longer looked up. Qt 5.15 keeps the lookup only through
    // this call (deprecated for that other one, which does not); reading the system's roots into
    // the list instead would cost the GUI thread their reading at start and the tray their
    // memory.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QSslSocket::addDefaultCaCertificates(named);
    QT_WARNING_POP
}

QList<QByteArray> HttpTrust::addedCertificates()
{
    QList<QByteArray> added;
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate &certificate : trusted) {
        const QByteArray der = certificate.toDer();
        if (!adopted().contains(der))
            added.append(der);
    }
    return added;
}
