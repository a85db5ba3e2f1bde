/*
 * Checks that QueueEntries, which owns its entries and finds them by row, by entry, by book ID and
 * by address, keeps every lookup in step with its list through appends, removals anywhere and an
 * ID change. A plain vector of pointers to the same entries is the model: each append and removal
 * is made on both, and check() compares every lookup with a search through the vector. The
 * generator is seeded per row, so a failing sequence repeats exactly.
 */
#include "download/QueueEntries.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// IDs 2k and 2k+1 get the same address: books 4 and 5 both get the one built from 2.
std::unique_ptr<QueueEntry> book(qint32 id) {
    auto entry = std::make_unique<QueueEntry>();
    entry->id = id;
    // Two books share each address, as two listed editions may.
    entry->address = "http://x/" + QByteArray::number(id / 2) + "/T00001_00.QVT";
    return entry;
}

} // namespace

class TestQueueEntries final : public QObject {
    Q_OBJECT

private slots:
    // Appends and removals anywhere, checked after each step against a plain vector: rows,
    // books and addresses are found as a search through the whole list would find them.
    void keyedLookupsFollowTheList_data();
    void keyedLookupsFollowTheList();
};

void TestQueueEntries::keyedLookupsFollowTheList_data() {
    QTest::addColumn<int>("books");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("few") << 9 << 1u;
    QTest::newRow("past a compaction") << 400 << 2u;
    QTest::newRow("other order") << 400 << 3u;
}

void TestQueueEntries::keyedLookupsFollowTheList() {
    QFETCH(int, books);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    QueueEntries entries;
    // Raw pointers into the entries that `entries` owns, valid while those entries stay listed.
    std::vector<const QueueEntry*> expected;
    // IDs of removed books, none of which may be found again.
    std::vector<qint32> gone;

    const auto check = [&] {
        QCOMPARE(entries.count(), int(expected.size()));
        for (int row = 0; row < int(expected.size()); ++row) {
            QCOMPARE(&entries.at(row), expected[std::size_t(row)]);
            QCOMPARE(entries.rowOf(expected[std::size_t(row)]), row);
            QCOMPARE(entries.ofBook(expected[std::size_t(row)]->id), expected[std::size_t(row)]);
            const QByteArray& address = expected[std::size_t(row)]->address;
            // The expected first entry of an address is the earliest row holding it in the model,
            // so with both twins listed the lower row wins.
            const auto first = std::find_if(expected.begin(), expected.end(),
                                            [&](auto* e) { return e->address == address; });
            QCOMPARE(entries.firstOfAddress(address), *first);
        }
        // A copy of a listed entry is no entry of the list.
        if (!expected.empty()) {
            const QueueEntry copy = *expected.back();
            // rowOf matches the object itself, so an equal copy elsewhere in memory is not found.
            QCOMPARE(entries.rowOf(&copy), -1);
        }
        QCOMPARE(entries.rowOf(nullptr), -1);
        for (const qint32 id : gone) {
            QCOMPARE(entries.ofBook(id), nullptr);
            // A removed book's address is still held exactly when its twin is listed: gone ID 7
            // depends on ID 6, as 7 / 2 and 6 / 2 are both 3.
            const bool twinListed = std::any_of(expected.begin(), expected.end(),
                                                [&](auto* e) { return e->id / 2 == id / 2; });
            // book(id) builds a throwaway entry only to produce the address the removed book had.
            QCOMPARE(entries.holdsAddress(book(id)->address), twinListed);
            QCOMPARE(entries.firstOfAddress(book(id)->address) != nullptr, twinListed);
        }
    };

    // IDs start at 1, and 1 / 2 is 0 like ID 0, which is never made, so ID 1 has no twin.
    qint32 nextId = 1;
    // Three steps per book: appends until the IDs run out, and after that only removals.
    for (int step = 0; step < books * 3; ++step) {
        // While IDs remain, two steps in three append; an empty list always appends.
        const bool add = expected.empty() || (nextId <= books && random.bounded(3) != 0);
        if (add) {
            auto entry = book(nextId++);
            // The pointer is taken before the unique_ptr moves into the list; the entry itself
            // stays where it is.
            expected.push_back(entry.get());
            entries.append(std::move(entry));
        } else {
            const int row = int(random.bounded(quint32(expected.size())));
            const qint32 id = expected[std::size_t(row)]->id;
            // The row is confirmed before removal, so removeAt takes the same entry the model
            // drops.
            QCOMPARE(entries.rowOf(expected[std::size_t(row)]), row);
            entries.removeAt(row);
            expected.erase(expected.begin() + row);
            gone.push_back(id);
        }
        // Small lists are checked after every step; with 400 books check(), which searches the
        // model for each row, runs every 37th step.
        if (books < 50 || step % 37 == 0)
            check();
    }
    check();
    // The whole list in its order.
    const auto& all = entries.all();
    QCOMPARE(all.size(), expected.size());
    for (std::size_t row = 0; row < all.size(); ++row)
        QCOMPARE(all[row].get(), expected[row]);
    check();
    // A book taking another ID is found under it alone.
    if (!expected.empty()) {
        QueueEntry& first = entries.at(0);
        const qint32 old = first.id;
        // 100000 is above every ID used here, at most 400, so it cannot clash with a listed book.
        entries.changeId(first, 100000);
        QCOMPARE(entries.ofBook(100000), &first);
        QCOMPARE(entries.ofBook(old), nullptr);
    }
}

QTEST_GUILESS_MAIN(TestQueueEntries)
#include "tst_queueentries.moc"
