/*
 * Answers removal questions from a per-request flag: unconfirmed questions queue up for
 * takeQuestions(), and setConfirmed() starts afresh.
 */
#include "web/WebQueueUi.h"

bool WebQueueUi::confirmRemoval(const QByteArray& question) {
    if (!confirmed_)
        questions_.append(question);
    return confirmed_;
}

void WebQueueUi::setConfirmed(bool confirmed) {
    confirmed_ = confirmed;
    questions_.clear();
}

QList<QByteArray> WebQueueUi::takeQuestions() {
    return std::exchange(questions_, {});
}
