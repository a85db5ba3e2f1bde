#pragma once

#include "download/BookManifest.h"
#include "settings/Settings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// What the server said of a book's stored pages. Page lists hold file names, in the order
// asked.
struct ServerVerdict {
    quint32 pages = 0;     // asked about
    quint32 unchanged = 0; // the server holds what was stored, as far as it can tell
    QStringList changed;   // other validators or another length than stored
    QStringList gone;      // the server has no such page any more (404, 410)
    QStringList unknown;   // answered with nothing to compare: no validator, no length
    QStringList failed;    // "NAME：why", no usable answer
    bool interrupted = false;

    // Every page asked about is as stored, as far as the server can tell.
    bool unchangedAll() const;
};

// Asks the server whether the stored pages of a book changed there since they were stored,
// without fetching them: a HEAD with the page's validators (If-None-Match, If-Modified-Since),
// which an unchanged page answers with 304; an answer with other validators or another length
// is a changed page. A server that gives no length with HEAD (or refuses HEAD) is asked for the
// page's first byte, whose Content-Range gives the length. Asks over several connections at
// once, through the program's proxy and certificate settings, and runs the calling thread's
// event loop until every page is answered.
class PageServerCheck final {
public:
    using Progress = std::function<void(quint32 answered, quint32 pages)>;
    using StopRequested = std::function<bool()>;

    // connections: how many requests are under way at once, at least 1.
    PageServerCheck(Settings settings, quint32 connections);

    void setProgress(Progress progress) { progress_ = std::move(progress); }
    // Asked a few times a second; true ends the check, interrupted.
    void setStopRequested(StopRequested stop) { stop_ = std::move(stop); }

    // firstPageAddress: the book's own address (".../T00001_00.QVT"); each page is asked for
    // beside it. A record without validators is compared by its size. Throws qvt::Error when the
    // proxy setting cannot be used.
    ServerVerdict run(const QString& firstPageAddress,
                      const QList<bookmanifest::PageRecord>& pages);

private:
    const Settings settings_;
    const quint32 connections_;
    Progress progress_;
    StopRequested stop_;
};
