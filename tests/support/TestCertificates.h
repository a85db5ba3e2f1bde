#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// A certificate authority made afresh for one test, and the server certificates it signs, in
// PEM. Nothing of it is known to the system: a client trusts it only when told to.
class TestCertificateAuthority final {
public:
    enum class Validity { Current, Expired };

    struct Issued {
        QByteArray certificatePem;
        QByteArray keyPem;
    };

    explicit TestCertificateAuthority(const QByteArray& commonName = "QVT test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    QByteArray certificatePem() const;
    // Writes the authority's certificate to path, for a client's CA file.
    bool writeCertificate(const QString& path) const;

    // A server certificate for `name`: an IP address ("127.0.0.1") or a host name.
    Issued issue(const QByteArray& name, Validity validity = Validity::Current) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
};
