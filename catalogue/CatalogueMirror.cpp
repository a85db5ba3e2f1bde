#include "catalogue/CatalogueMirror.h"

#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/FilterExpression.h"
#include "catalogue/WalkLimit.h"
#include "net/RetryDelay.h"
#include "net/THttpCli.h"
#include "platform/Error.h"
#include "texts/Rc.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

CatalogueMirror::CatalogueMirror(CatalogueTable& table, CatalogueProtocol& protocol,
                                 QObject* parent)
    : QObject(parent)
    , table_(table)
    , protocol_(protocol)
    , browser_(table, protocol)
    , refresh_(table, protocol) {
    timer_.setSingleShot(true);
    // A coarse timer may fire up to 5% early, and the pause is a promise to the server.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &CatalogueMirror::step);
    refresh_.setBookReplaced(
        [this](qint32 oldId, qint32 newId) { emit bookReplaced(oldId, newId); });
}

CatalogueMirror::~CatalogueMirror() {
    // The request's nested loop lies below on the stack: let it end.
    if (inRequest_)
        protocol_.StopNet();
}

void CatalogueMirror::setDisplayName(std::function<QByteArray(const QByteArray&)> displayName) {
    displayName_ = std::move(displayName);
}

void CatalogueMirror::setListedState(MirrorRefresh::ListedState listedState) {
    refresh_.setListedState(std::move(listedState));
}

void CatalogueMirror::start(std::optional<qint32> from, bool refresh) {
    if (running_)
        return;
    running_ = true;
    refreshing_ = refresh;
    stopRequested_ = false;
    failures_ = 0;
    pending_.clear();
    visited_.clear();
    walked_.clear();
    progress_ = {};
    rootsPending_ = !from;
    from_ = from;
    refresh_.reset();
    if (from) {
        pending_.push_back({*from, 1});
        progress_.categoriesKnown = 1;
    }
    walkTime_.start();
    fetchedThisRun_ = 0;
    sinceSave_.start();
    schedule(0ms);
}

void CatalogueMirror::stop() {
    if (!running_)
        return;
    stopRequested_ = true;
    if (inRequest_) {
        // finished() follows once the aborted request has returned.
        protocol_.StopNet();
        return;
    }
    finish(Outcome::Stopped);
}

void CatalogueMirror::step() {
    if (!running_)
        return;
    // Someone else's request (a category opened in the window) is running: come back later.
    if (protocol_.busy()) {
        schedule(std::max<std::chrono::milliseconds>(options_.pause, 100ms));
        return;
    }
    requested_ = false;
    try {
        if (rootsPending_) {
            if (!visitRoots())
                return;
        } else if (pending_.empty()) {
            finish(Outcome::Completed);
            return;
        } else if (!visit(pending_.back())) {
            return;
        }
    } catch (const std::exception& failure) {
        // Not the server: the table refused something, which no wait will mend.
        finish(Outcome::Failed, qvt::messageOf(failure));
        return;
    }
    if (requested_)
        ++fetchedThisRun_;
    updateTimeLeft();
    emit progressChanged(progress_);
    if (!running_)
        return;
    if (options_.saveInterval > 0ms && sinceSave_.elapsed() >= options_.saveInterval.count()) {
        const QString error = save();
        if (!error.isEmpty()) {
            finish(Outcome::Failed, error, false);
            return;
        }
    }
    if (stopRequested_) {
        finish(Outcome::Stopped);
        return;
    }
    schedule(requested_ ? options_.pause : 0ms);
}

bool CatalogueMirror::visitRoots() {
    QList<CatalogueItem> roots;
    if (!attempt(0, [&] { roots = browser_.roots(); }))
        return false;
    rootsPending_ = false;
    if (requested_)
        emit childrenFetched(0);
    pushCategories(roots, 1);
    return true;
}

bool CatalogueMirror::visit(Pending category) {
    const qint32 id = category.id;
    table_.selectRecord(id);
    const bool book = table_.RecordCount() > 0 && !table_.TextView(CatalogueField::Data3).isEmpty();
    if (id == from_ && (table_.RecordCount() == 0 || book)) {
        finish(Outcome::Failed, Rc::ui(Rc::FailNoSuchCategory()).arg(id));
        return false;
    }
    const QByteArray catId = table_.AsString(CatalogueField::Data1);
    if (table_.RecordCount() == 0 || walked_.contains(catId)) {
        // Deleted since it was found, by a refresh in the window; or met again, below itself.
        pending_.pop_back();
        ++progress_.categoriesDone;
        return true;
    }
    if (category.depth > std::max(options_.maxDepth, 1))
        throw WalkLimit(
            Rc::ui(Rc::FailCatalogueTooDeep()).arg(std::max(options_.maxDepth, 1)).arg(id));
    const QByteArray name = table_.AsString(CatalogueField::ItemName);
    // A Flag that is no integer cannot be opened by a double-click either; the walk goes on.
    const std::optional<qint32> kind = parseCatalogueInteger(table_.TextView(CatalogueField::Flag));

    const bool opens = !book && kind && *kind >= 0 && *kind <= 2;
    if (opens) {
        const QByteArray shown = displayName_ ? displayName_(name) : name;
        const bool fetched = refreshing_
                                 ? attempt(id, [&] { refresh_.refresh(id, *kind, catId, shown); })
                                 : attempt(id, [&] { browser_.fetch(id, shown, false); });
        if (!fetched)
            return false;
        if (requested_)
            emit childrenFetched(id);
    }

    pending_.pop_back();
    visited_.insert(id);
    // One that cannot be opened says nothing of another under its cat_id that can.
    if (opens)
        walked_.insert(catId);
    ++progress_.categoriesDone;
    pushChildren(id, category.depth + 1);
    return true;
}

void CatalogueMirror::pushChildren(qint32 id, int depth) {
    // Read in place: a category may hold 100,000 books, of which only the count is wanted.
    QList<CatalogueItem> categories;
    table_.selectChildren(id);
    for (table_.First(); !table_.Eof(); table_.Next()) {
        if (table_.TextView(CatalogueField::Data3).isEmpty())
            categories.append({table_.AsInteger(CatalogueField::ID), {}, {}, {}});
        else
            ++progress_.booksFound;
    }
    pushCategories(categories, depth);
}

void CatalogueMirror::pushCategories(const QList<CatalogueItem>& children, int depth) {
    // Reversed, so that the lowest ID is visited first.
    for (auto child = children.crbegin(); child != children.crend(); ++child) {
        if (!child->pages.isEmpty()) {
            ++progress_.booksFound;
        } else if (!visited_.contains(child->id)) {
            pending_.push_back({child->id, depth});
            ++progress_.categoriesKnown;
        }
    }
    const qint64 most = std::max<qint64>(options_.maxCategories, 1);
    if (progress_.categoriesKnown > most)
        throw WalkLimit(Rc::ui(Rc::FailCatalogueTooManyCategories()).arg(most));
}

bool CatalogueMirror::attempt(qint32 categoryId, const std::function<void()>& request) {
    const QPointer<CatalogueMirror> alive(this);
    const int sentBefore = protocol_.fetchRequests();
    inRequest_ = true;
    // The walk is a bulk download: the schedule's hours without downloading hold it back, not
    // the user's own requests in between.
    THttpCli& http = protocol_.httpClient();
    http.setHeldBySchedule(true);
    const auto released = qScopeGuard([&http] { http.setHeldBySchedule(false); });
    try {
        request();
    } catch (const std::exception& failure) {
        if (!alive)
            return false;
        inRequest_ = false;
        progress_.requests += protocol_.fetchRequests() - sentBefore;
        if (dynamic_cast<const WalkLimit*>(&failure)) {
            // Asked again, the server would only take it past the bound again.
            finish(Outcome::Failed, qvt::messageOf(failure));
            return false;
        }
        if (stopRequested_) {
            finish(Outcome::Stopped);
            return false;
        }
        ++failures_;
        if (failures_ >= std::max(options_.triesPerCategory, 1)) {
            finish(Outcome::Failed, qvt::messageOf(failure));
            return false;
        }
        const std::chrono::milliseconds wait = retryWait();
        emit retryScheduled(categoryId, failures_, wait.count());
        if (running_)
            schedule(wait);
        return false;
    }
    if (!alive)
        return false;
    inRequest_ = false;
    const int sent = protocol_.fetchRequests() - sentBefore;
    progress_.requests += sent;
    requested_ = sent > 0;
    failures_ = 0;
    return true;
}

std::chrono::milliseconds CatalogueMirror::retryWait() {
    const THttpCli& http = protocol_.httpClient();
    const std::chrono::milliseconds wait = retrydelay::afterFailure(
        failures_, http.StatusCode(), http.ResponseHeader("Retry-After").value(0));
    return std::max(wait, options_.pause);
}

void CatalogueMirror::schedule(std::chrono::milliseconds wait) {
    const double scaled = std::round(double(wait.count()) * options_.timeScale);
    timer_.start(int(std::clamp(scaled, 0.0, double(std::numeric_limits<int>::max()))));
}

void CatalogueMirror::updateTimeLeft() {
    // At the pace of the requests of this run: categories a resumed walk finds in the table
    // cost nothing and would promise an end within seconds.
    if (fetchedThisRun_ == 0) {
        progress_.timeLeft.reset();
        return;
    }
    const qint64 left = progress_.categoriesKnown - progress_.categoriesDone;
    progress_.timeLeft = std::chrono::seconds(walkTime_.elapsed() * left / fetchedThisRun_ / 1000);
}

QString CatalogueMirror::save() {
    try {
        table_.Save();
        sinceSave_.restart();
        return {};
    } catch (const std::exception& failure) {
        return Rc::ui(Rc::FailCatalogueNotSaved()).arg(qvt::messageOf(failure));
    }
}

void CatalogueMirror::finish(Outcome outcome, const QString& message, bool saveFirst) {
    timer_.stop();
    running_ = false;
    inRequest_ = false;
    QString shown = message;
    if (saveFirst && options_.saveInterval > 0ms) {
        const QString error = save();
        if (!error.isEmpty()) {
            outcome = Outcome::Failed;
            shown = shown.isEmpty() ? error : shown + QLatin1Char('\n') + error;
        }
    }
    emit finished(outcome, shown);
}
