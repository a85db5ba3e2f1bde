/*
 * Runs each QtKeychain read, write or delete job synchronously: runJob starts the job, spins a
 * local event loop until the job's finished signal or a timer ends it, and reports what came back.
 * answered() tells a real reply, a missing entry included, apart from a timeout or an error. The
 * first call without such a reply sets silent_, after which every operation returns at once with
 * no value or false.
 */
#include "settings/QtKeychainStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace {

struct Outcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Takes ownership of `job`: it deletes itself when it finishes, also after a timeout.
Outcome runJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    Outcome outcome;
    job->setAutoDelete(true);
    // Refuses QtKeychain's fallback of keeping the secret unprotected when no platform store is
    // available.
    job->setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop,
                     [&outcome, &loop](QKeychain::Job* done) {
                         outcome.finished = true;
                         outcome.error = done->error();
                         if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                             outcome.text = read->textData();
                         loop.quit();
                     });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    // A job that finished inside start() has already filled the outcome and called quit(); quit()
    // before exec() has no effect, so entering the loop then would wait out the whole timeout.
    if (!outcome.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

bool answered(const Outcome& outcome) {
    return outcome.finished &&
           (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
}

} // namespace

QtKeychainStore::QtKeychainStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service))
    , timeout_(timeout) {}

std::optional<QString> QtKeychainStore::read(const QString& key) {
    if (silent_)
        return std::nullopt;
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    const Outcome outcome = runJob(job, timeout_);
    if (!answered(outcome)) {
        silent_ = true;
        return std::nullopt;
    }
    // EntryNotFound counts as an answer and yields an empty string rather than nothing, so the
    // store stays in use.
    return outcome.error == QKeychain::NoError ? outcome.text : QString();
}

bool QtKeychainStore::write(const QString& key, const QString& secret) {
    if (silent_)
        return false;
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(secret);
    const Outcome outcome = runJob(job, timeout_);
    if (!answered(outcome))
        silent_ = true;
    return outcome.finished && outcome.error == QKeychain::NoError;
}

bool QtKeychainStore::remove(const QString& key) {
    if (silent_)
        return false;
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    const Outcome outcome = runJob(job, timeout_);
    if (!answered(outcome))
        silent_ = true;
    // Deleting an entry that does not exist counts as success.
    return answered(outcome);
}

extern "C" Q_DECL_EXPORT CredentialStore* qvtMakeKeychainStore(const QString& service,
                                                               qint64 timeoutMs) {
    return new QtKeychainStore(service, std::chrono::milliseconds(timeoutMs));
}
