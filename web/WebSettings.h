#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Section "web" of the settings file (qvtdownload.ini), read by `qvtdl serve`:
//   PasswordHash  the page's password as passwordhash::make() keeps it; none: no password
//   Names         further host names the page is reached by (a name of the machine, a
//                 DNS name), separated by commas; the listen address is always accepted
//   Certificate   a PEM certificate (chain) and
//   Key           its PEM private key: the page is then served over HTTPS only
struct WebSettings {
    QByteArray passwordHash;
    QStringList names;
    QString certificate;
    QString key;

    static WebSettings load();
    // Writes PasswordHash alone; the other values stay as the user wrote them. Throws
    // qvt::Error when the settings file cannot be written.
    static void savePasswordHash(const QByteArray& hash);
};
