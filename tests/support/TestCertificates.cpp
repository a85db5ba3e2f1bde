/*
 * Creates a throwaway certificate authority and server certificates with OpenSSL and returns them
 * as PEM text. The authority keeps its P-256 key and self-signed certificate in Keys. issue makes
 * a fresh key for each server certificate, names the authority as issuer, adds the extensions and
 * signs with the authority's key. Any failing OpenSSL step throws std::runtime_error carrying the
 * name of the call.
 */
#include "tests/support/TestCertificates.h"

#include <QFile>
#include <QHostAddress>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

// Deleters that let unique_ptr release OpenSSL objects with their own free functions.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

Key newKey() {
    // An EC key on the P-256 curve, the key type listenTls loads as QSsl::Ec.
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Setting issuer and subject here lets values such as hash and keyid:always be computed from
    // the certificate's and the issuer's keys.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    // X509_add_ext stores its own copy, so this extension is freed afterwards.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Valid from a day ago for a year, or expired yesterday.
Certificate newCertificate(const QByteArray& commonName, EVP_PKEY* key, long serial,
                           TestCertificateAuthority::Validity validity) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    // Version value 2 means an X.509 v3 certificate, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    constexpr long Day = 24 * 3600;
    const bool expired = validity == TestCertificateAuthority::Validity::Expired;
    // Offsets are in seconds from now: Current runs from one day ago to 365 days ahead, Expired
    // from 30 days ago to one day ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), expired ? -30 * Day : -Day);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), expired ? -Day : 365 * Day);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.constData()),
                               int(commonName.size()), -1, 0);
    X509_set_pubkey(certificate.get(), key);
    return certificate;
}

// Writes an object as PEM into a memory BIO and copies the bytes out; the copy has to be made
// before BIO_free releases the buffer.
QByteArray pem(int (*write)(BIO*, void*), void* object) {
    BIO* memory = BIO_new(BIO_s_mem());
    check(write(memory, object) == 1, "PEM write");
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    QByteArray text(data, size);
    BIO_free(memory);
    return text;
}

QByteArray certificateText(X509* certificate) {
    return pem([](BIO* out, void* x) { return PEM_write_bio_X509(out, static_cast<X509*>(x)); },
               certificate);
}

} // namespace

struct TestCertificateAuthority::Keys {
    Key key;
    Certificate certificate;
    // Serial 1 belongs to the authority itself, so issue hands out 2, 3 and so on; it is mutable
    // because issue is const.
    mutable long nextSerial = 2;
};

TestCertificateAuthority::TestCertificateAuthority(const QByteArray& commonName)
    : keys_(std::make_unique<Keys>()) {
    keys_->key = newKey();
    keys_->certificate = newCertificate(commonName, keys_->key.get(), 1, Validity::Current);
    X509* ca = keys_->certificate.get();
    // Self-signed, so the issuer name is the subject name.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier is what keyid:always copies into each issued certificate's
    // authority key identifier.
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    check(X509_sign(ca, keys_->key.get(), EVP_sha256()) > 0, "X509_sign");
}

// Defaulted here, where Keys is complete, because unique_ptr needs the full type to delete it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

QByteArray TestCertificateAuthority::certificatePem() const {
    return certificateText(keys_->certificate.get());
}

bool TestCertificateAuthority::writeCertificate(const QString& path) const {
    QFile file(path);
    const QByteArray text = certificatePem();
    // False if the file cannot be opened or fewer bytes than the PEM text were written.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

TestCertificateAuthority::Issued TestCertificateAuthority::issue(const QByteArray& name,
                                                                 Validity validity) const {
    const Key key = newKey();
    Certificate certificate = newCertificate(name, key.get(), keys_->nextSerial++, validity);
    X509* leaf = certificate.get();
    X509* ca = keys_->certificate.get();
    X509_set_issuer_name(leaf, X509_get_subject_name(ca));
    const bool address = !QHostAddress(QString::fromLatin1(name)).isNull();
    addExtension(leaf, ca, NID_subject_alt_name, ((address ? "IP:" : "DNS:") + name).constData());
    addExtension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(leaf, ca, NID_ext_key_usage, "serverAuth");
    addExtension(leaf, ca, NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key, not the leaf key, so a client told to trust the authority
    // accepts it.
    check(X509_sign(leaf, keys_->key.get(), EVP_sha256()) > 0, "X509_sign");

    Issued issued;
    issued.certificatePem = certificateText(leaf);
    issued.keyPem = pem(
        [](BIO* out, void* k) {
            // No cipher is given, so the private key PEM is unencrypted and loads without a
            // passphrase.
            return PEM_write_bio_PrivateKey(out, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0,
                                            nullptr, nullptr);
        },
        key.get());
    return issued;
}
