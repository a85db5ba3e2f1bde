#pragma once

#include <QByteArray>
#include <QString>

class TestHttpServer;

// File name of a text page: T00001_00.QVT for page 1.
QString pageName(int page);

// bookinfo.txt of a book with `textPages` text pages and nothing else, over 10 lines.
QByteArray bookInfoOf(int textPages);

// A book whose pages arrive: the folder `folder` under `root` (served by the server under
// /books/) with bookinfo.txt and its text pages. Returns its first-page address.
QString serveCompletingBook(const TestHttpServer& server, const QString& root,
                            const QString& folder, int pages = 3);
// A book whose information arrives but whose pages never do, so its download keeps running.
// Returns its first-page address.
QString serveStallingBook(TestHttpServer& server, const QString& folder, int pages = 3);
