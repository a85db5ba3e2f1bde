/*
 * Writes a demo library folder that LibraryCatalogue can load. Categories come from the seed
 * table, which for a large library gains generated group levels. Books are built from word lists
 * by a QRandomGenerator seeded from the options, so one seed always yields the same library.
 * generate plans everything first and renders the page files of the first books on a thread pool
 * through one PagePainter. It writes categories.tsv and books.tsv last, and books beyond the drawn
 * ones carry a page count as the optional fifth books.tsv field instead of a folder.
 */
#include "tools/library-server/LibraryGenerator.h"

#include "tools/library-server/Gb2312Text.h"
#include "tools/library-server/PagePainter.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringList>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <optional>

namespace library {

namespace {

// One row of the seed tree. Parent "0" marks a root, and a kind 2 book list needs subjects because
// its titles are drawn from them.
struct CategorySeed {
    const char* id;
    const char* parent;
    int kind;
    const char* name;
    // Subjects of the titles in a book-list category, separated by spaces.
    const char* subjects;
};

// Five roots, each with two book lists and one category of two more book lists.
constexpr std::array<CategorySeed, 35> categorySeeds{{
    {"1", "0", 0, "哲学、宗教", ""},
    {"101", "1", 2, "中国哲学", "儒家思想 先秦哲学 宋明理学"},
    {"102", "1", 2, "西方哲学", "古希腊哲学 德国古典哲学 现代哲学"},
    {"103", "1", 1, "宗教", ""},
    {"10301", "103", 2, "佛教", "佛教思想 禅宗 佛经"},
    {"10302", "103", 2, "道教", "道家思想 道教文化 老庄哲学"},
    {"2", "0", 0, "社会科学", ""},
    {"201", "2", 2, "经济", "经济思想 货币 农业经济"},
    {"202", "2", 2, "法律", "民法 宪法 法律思想"},
    {"203", "2", 1, "教育", ""},
    {"20301", "203", 2, "教育理论", "教育思想 课程 教学"},
    {"20302", "203", 2, "高等教育", "大学教育 师范教育 职业教育"},
    {"3", "0", 0, "文学", ""},
    {"301", "3", 2, "文学理论", "文学批评 诗学 修辞学"},
    {"302", "3", 2, "中国文学", "诗词 小说 散文 戏曲 唐诗 宋词"},
    {"303", "3", 1, "外国文学", ""},
    {"30301", "303", 2, "欧洲文学", "英国文学 法国文学 俄国文学"},
    {"30302", "303", 2, "亚洲文学", "日本文学 印度文学 朝鲜文学"},
    {"4", "0", 0, "历史、地理", ""},
    {"401", "4", 2, "中国史", "秦汉 唐代 明代 清代"},
    {"402", "4", 2, "世界史", "古代埃及 文艺复兴 近代欧洲"},
    {"403", "4", 1, "地理", ""},
    {"40301", "403", 2, "中国地理", "黄河 长江流域 江南"},
    {"40302", "403", 2, "世界地理", "欧洲地理 非洲地理 海洋"},
    {"5", "0", 0, "自然科学", ""},
    {"501", "5", 2, "数学", "微积分 代数 几何 数论"},
    {"502", "5", 2, "物理学", "力学 光学 电磁学 热学"},
    {"503", "5", 1, "生物科学", ""},
    {"50301", "503", 2, "植物学", "植物分类 植物生理 植物生态"},
    {"50302", "503", 2, "动物学", "动物分类 昆虫 鸟类"},
    {"6", "0", 0, "综合性图书", ""},
    {"601", "6", 2, "丛书", "丛书 文库 文集"},
    {"602", "6", 2, "辞典", "百科 词典 年鉴"},
    {"603", "6", 1, "期刊", ""},
    {"60301", "603", 2, "学报", "学报 杂志"},
}};

constexpr const char* titlePrefixes = "新编 简明 实用 基础 近代 现代";
constexpr const char* titleSuffixes =
    "史 概论 研究 通论 导论 选集 简史 论稿 讲义 丛考 新探 十讲 教程 评注 入门 史话";
constexpr const char* volumes = "上册 下册 第一卷 第二卷";
constexpr const char* surnames =
    "王 李 张 刘 陈 杨 黄 赵 周 吴 徐 孙 朱 马 胡 郭 林 何 高 罗 郑 梁 谢 宋 唐 许 邓 冯 韩 曹";
constexpr const char* givenNames =
    "伟 芳 明 华 强 文 国 平 志 建 德 秀 英 玉 林 海 春 云 清 学 长 光 荣 振 书 立 宗 博 仁 钧";
constexpr const char* publishers =
    "商务印书馆 中华书局 人民出版社 科学出版社 三联书店 上海古籍出版社 高等教育出版社";

// Splits on single spaces, so an empty list yields one empty word, as the seeds without subjects
// do.
QStringList words(const char* list) {
    return QString::fromUtf8(list).split(QLatin1Char(' '));
}

// Everything about one book is decided before any file is written, so the page-drawing threads
// only read it.
struct BookPlan {
    QString id;
    QString categoryId;
    QString title;
    QString author;
    QString publisher;
    int year = 0;
    // Pages of the sections A, B, Z, C, T, in the order of the page list.
    std::array<int, 5> counts{};
};

constexpr std::array<char, 5> sectionLetters{'A', 'B', 'Z', 'C', 'T'};

// bounded(n) draws from 0 to n-1, so every element can be picked; the list must not be empty.
QString pick(QRandomGenerator& random, const QStringList& list) {
    return list[static_cast<qsizetype>(random.bounded(static_cast<quint32>(list.size())))];
}

// A surname with one or two given names, each case equally likely.
QString personName(QRandomGenerator& random, const QStringList& surnameList,
                   const QStringList& givenList) {
    QString name = pick(random, surnameList) + pick(random, givenList);
    if (random.bounded(2))
        name += pick(random, givenList);
    return name;
}

struct CategoryPlan {
    QByteArray id;
    QByteArray parent;
    int kind = 0;
    QString name;
    QStringList subjects; // of the titles in a book list
};

// The demo tree, and for a large library a generated tree below the same roots: under each
// root, groups of groups of book lists, six to a group.
QList<CategoryPlan> planCategories(const LibraryGenerator::Options& options,
                                   QList<qsizetype>& generatedLists) {
    QList<CategoryPlan> plans;
    for (const CategorySeed& seed : categorySeeds)
        plans.append(
            {seed.id, seed.parent, seed.kind, QString::fromUtf8(seed.name), words(seed.subjects)});
    // Up to DemoBooks books, the seed tree is used alone.
    if (options.books <= LibraryGenerator::DemoBooks)
        return plans;

    constexpr int fanOut = 6;
    const auto groupsOf = [](int count) { return (count + fanOut - 1) / fanOut; };
    const int roots = 6;
    // Gives each root enough lists that the six roots together hold at least books /
    // BooksPerGeneratedList of them. If that quotient is 100, max(100, 6) is 100 and each root
    // gets (100 + 5) / 6 = 17 lists.
    const int listsPerRoot =
        groupsOf(std::max(options.books / LibraryGenerator::BooksPerGeneratedList, roots));
    const qsizetype seedCount = plans.size();
    for (qsizetype r = 0; r < seedCount; ++r) {
        if (plans[r].parent != "0")
            continue;
        // This is a copy because the appends below may reallocate plans, which would leave a
        // reference dangling.
        const CategoryPlan root = plans[r];
        // The subjects of the root's own book lists name the generated ones.
        QStringList subjects;
        // Takes the seed book lists whose id starts with the root's id, such as 101, 102, 10301
        // and 10302 for root 1. Every seed root has at least one, so the modulo below never
        // divides by zero.
        for (qsizetype i = 0; i < seedCount; ++i)
            if (plans[i].kind == 2 && plans[i].id.startsWith(root.id))
                subjects += plans[i].subjects;
        int lists = 0;
        // Fills group a with up to six subgroups b, each of up to six lists c, until the root has
        // listsPerRoot lists. 17 lists give group 1 subgroups of 6, 6 and 5 lists, the last with
        // an id like 1-1-3-5.
        for (int a = 1; lists < listsPerRoot; ++a) {
            const QByteArray groupId = root.id + '-' + QByteArray::number(a);
            plans.append({groupId, root.id, 1, QStringLiteral("%1 %2").arg(root.name).arg(a), {}});
            for (int b = 1; b <= fanOut && lists < listsPerRoot; ++b) {
                const QByteArray subgroupId = groupId + '-' + QByteArray::number(b);
                plans.append({subgroupId,
                              groupId,
                              1,
                              QStringLiteral("%1 %2.%3").arg(root.name).arg(a).arg(b),
                              {}});
                for (int c = 1; c <= fanOut && lists < listsPerRoot; ++c, ++lists) {
                    const QString subject = subjects[lists % subjects.size()];
                    // Records the position the list is about to take in plans, for planBooks.
                    generatedLists.append(plans.size());
                    plans.append({subgroupId + '-' + QByteArray::number(c),
                                  subgroupId,
                                  2,
                                  QStringLiteral("%1 %2.%3.%4").arg(subject).arg(a).arg(b).arg(c),
                                  {subject}});
                }
            }
        }
    }
    return plans;
}

QList<BookPlan> planBooks(const LibraryGenerator::Options& options,
                          const QList<CategoryPlan>& categories,
                          const QList<qsizetype>& generatedLists) {
    // All random draws come from this one generator in a fixed order, so changing any draw or its
    // order changes every later book for the same seed.
    QRandomGenerator random(options.seed);
    const QStringList prefixes = words(titlePrefixes);
    const QStringList suffixes = words(titleSuffixes);
    const QStringList volumeList = words(volumes);
    const QStringList surnameList = words(surnames);
    const QStringList givenList = words(givenNames);
    const QStringList publisherList = words(publishers);

    // Only seed rows are scanned, so these are the seed book lists.
    QList<const CategoryPlan*> lists;
    for (qsizetype i = 0; i < qsizetype(categorySeeds.size()); ++i)
        if (categories[i].kind == 2)
            lists.append(&categories[i]);
    // Positions 14 and 19 of the seed table are categories 302 and 401, both book lists, so
    // reordering seed rows changes which lists grow long.
    const CategoryPlan& longList = categories[14];
    const CategoryPlan& secondLongList = categories[19];

    // A long list stops growing at this many books, which the program still takes in one
    // category: a million books keep the shape of a smaller library.
    constexpr int LongListBooks = 100000;
    int longBooks = 0;
    int secondLongBooks = 0;
    QList<BookPlan> plans;
    plans.reserve(options.books);
    for (int i = 0; i < options.books; ++i) {
        // Every fourth book goes to one category, so one list is much longer than the rest; a
        // large library has a second long list and spreads the rest over its generated lists.
        const CategoryPlan* category = nullptr;
        // In a large library, i = 3 goes to the first long list, i = 9 to the second and i = 2 to
        // generatedLists[2 % size]. Since i % 8 == 1 never meets i % 4 == 3, the first long list
        // gets every fourth book and the second every eighth, each up to LongListBooks.
        if (i % 4 == 3 && longBooks < LongListBooks) {
            category = &longList;
            ++longBooks;
        } else if (generatedLists.isEmpty()) {
            // Without generated lists, the other books cycle over all seed book lists, the long
            // one included.
            category = lists[i % lists.size()];
        } else if (i % 8 == 1 && secondLongBooks < LongListBooks) {
            category = &secondLongList;
            ++secondLongBooks;
        } else {
            category = &categories[generatedLists[i % generatedLists.size()]];
        }
        BookPlan plan;
        // Ids run 10000001, 10000002 and onward, all within the catalogue's id rules.
        plan.id = QString::number(10000001 + i);
        plan.categoryId = QString::fromLatin1(category->id);
        if (random.bounded(3) == 0)
            plan.title = pick(random, prefixes);
        plan.title += pick(random, category->subjects) + pick(random, suffixes);
        if (random.bounded(8) == 0)
            plan.title += QStringLiteral("（%1）").arg(pick(random, volumeList));
        plan.author = personName(random, surnameList, givenList);
        if (random.bounded(6) == 0)
            plan.author += QStringLiteral("、") + personName(random, surnameList, givenList);
        plan.publisher = pick(random, publisherList);
        plan.year = 1950 + random.bounded(55);
        // Pages per section are A 1–2, B 0–2, Z 1–2, C 1–4 and T 5–30, so a book has 8 to 40
        // pages.
        plan.counts = {1 + random.bounded(2), random.bounded(3), 1 + random.bounded(2),
                       1 + random.bounded(4), 5 + random.bounded(26)};
        plans.append(std::move(plan));
    }
    return plans;
}

// Writes key=value lines ending in CRLF. The five page-count keys are the ones
// LibraryCatalogue::pageCountOf sums, so a drawn book loads with the same count an undrawn one
// lists in its fifth field.
QByteArray bookInfo(const BookPlan& plan) {
    QByteArray text;
    const auto line = [&text](QByteArrayView key, const QString& value) {
        // Every value comes from the word lists above, which hold only GB2312 characters.
        text += key.toByteArray() + '=' + toGb2312(value).value_or("?") + "\r\n";
    };
    line("book_name", plan.title);
    line("author", plan.author);
    line("book_id", plan.id);
    line("publisher", plan.publisher);
    line("publish_year", QString::number(plan.year));
    line("fore_cover_number", QString::number(plan.counts[0]));
    line("preface_number", QString::number(plan.counts[1]));
    line("back_cover_number", QString::number(plan.counts[2]));
    line("content_number", QString::number(plan.counts[3]));
    line("text_number", QString::number(plan.counts[4]));
    line("page_width", QString::number(PagePainter::pageSize.width()));
    line("page_height", QString::number(PagePainter::pageSize.height()));
    line("page_format", QStringLiteral("PNG"));
    return text;
}

// Opens the file, writes all bytes and runs finish. A failure at any step yields one error naming
// the file, with the device's error string.
bool writeFileWith(QFileDevice& file, const QByteArray& bytes, QString& error,
                   const std::function<bool()>& finish) {
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && finish())
        return true;
    error = QStringLiteral("%1: cannot be written: %2").arg(file.fileName(), file.errorString());
    return false;
}

// Pages are not flushed to disk one by one, which would take most of the time: a library cut
// short by a crash has no catalogue files, which are written last and whole.
bool writeFile(const QString& path, const QByteArray& bytes, QString& error) {
    QFile file(path);
    return writeFileWith(file, bytes, error, [&file] {
        file.close();
        return file.error() == QFileDevice::NoError;
    });
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so each catalogue
// file is either whole or absent.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString& error) {
    QSaveFile file(path);
    return writeFileWith(file, bytes, error, [&file] { return file.commit(); });
}

} // namespace

bool LibraryGenerator::generate(const QString& dir, const Options& options, Summary& summary,
                                QString& error) {
    QDir root(dir);
    // Hidden entries count, so a folder holding only a dot-file is refused too.
    if (root.exists() && !root.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        error = QStringLiteral("%1 is not empty; a demo library is generated only into a new or "
                               "empty folder")
                    .arg(dir);
        return false;
    }
    if (!root.mkpath(QStringLiteral("books"))) {
        error = QStringLiteral("%1: the folder cannot be created")
                    .arg(root.filePath(QStringLiteral("books")));
        return false;
    }

    QList<qsizetype> generatedLists;
    const QList<CategoryPlan> categoryPlans = planCategories(options, generatedLists);
    // The catalogue reader skips this # line as a comment.
    QByteArray categories = "# id\tparent (0 for a root)\tkind\tname\n";
    for (const CategoryPlan& category : categoryPlans)
        categories += category.id + '\t' + category.parent + '\t' +
                      QByteArray::number(category.kind) + '\t' + category.name.toUtf8() + '\n';

    QList<BookPlan> plans = planBooks(options, categoryPlans, generatedLists);
    // A large library draws the pages of its first books only: a hundred thousand books would
    // take millions of files. The others are listed with their page count and have no folder.
    const qsizetype drawnBooks =
        !options.drawPages ? 0 : (options.books <= DemoBooks ? plans.size() : DrawnBooks);
    QByteArray books = "# id\tcategory\ttitle\tauthor[\tpages, for a book without folder]\n";
    books.reserve(plans.size() * 64);
    for (qsizetype i = 0; i < plans.size(); ++i) {
        const BookPlan& plan = plans[i];
        books += (plan.id + QLatin1Char('\t') + plan.categoryId + QLatin1Char('\t') + plan.title +
                  QLatin1Char('\t') + plan.author)
                     .toUtf8();
        // An undrawn book has no bookinfo.txt, so it carries the sum of its counts instead; counts
        // 1, 0, 2, 3 and 10 give 16.
        if (i >= drawnBooks) {
            const int pages = std::accumulate(plan.counts.cbegin(), plan.counts.cend(), 0);
            books += '\t' + QByteArray::number(pages);
        }
        books += '\n';
    }
    const qsizetype bookCount = plans.size();
    // Only the drawn books stay in plans, while bookCount keeps the full number for the summary.
    plans.resize(std::min(plans.size(), drawnBooks));

    // Pages are drawn book by book on the pool's threads; the first failure is kept and the
    // rest of the work skipped.
    // Drawing needs a QGuiApplication; a library without pages does not.
    std::optional<PagePainter> painter;
    if (!plans.isEmpty())
        painter.emplace();
    QMutex errorLock;
    QString firstError;
    QAtomicInt failed = 0;
    QAtomicInt pages = 0;
    QThreadPool pool;
    for (const BookPlan& plan : plans) {
        // Each task copies its plan and shares everything else by reference, which holds because
        // waitForDone below returns only after every task has ended.
        pool.start([&, plan] {
            // Once a book has failed, tasks that have not started yet return at once.
            if (failed.loadRelaxed())
                return;
            QString bookError;
            const QString folder = root.filePath(QStringLiteral("books/") + plan.id);
            bool ok = QDir().mkpath(folder);
            if (!ok)
                bookError = QStringLiteral("%1: the folder cannot be created").arg(folder);
            ok = ok &&
                 writeFile(folder + QStringLiteral("/bookinfo.txt"), bookInfo(plan), bookError);
            for (std::size_t s = 0; ok && s < sectionLetters.size(); ++s) {
                for (int number = 1; ok && number <= plan.counts[s]; ++number) {
                    // Section T with page 1 gives T00001_00.QVT, the first-page name booksAnswer
                    // points to.
                    const QString name = QStringLiteral("%1/%2%3_00.QVT")
                                             .arg(folder)
                                             .arg(QLatin1Char(sectionLetters[s]))
                                             .arg(number, 5, 10, QLatin1Char('0'));
                    ok = writeFile(name, painter->page(plan.title, sectionLetters[s], number),
                                   bookError);
                    pages.fetchAndAddRelaxed(1);
                }
            }
            if (!ok) {
                // Only the first error reported under the lock is kept, whichever thread reports
                // it.
                const QMutexLocker lock(&errorLock);
                if (firstError.isEmpty())
                    firstError = bookError;
                failed.storeRelaxed(1);
            }
        });
    }
    pool.waitForDone();
    if (failed.loadRelaxed()) {
        error = firstError;
        return false;
    }
    // The catalogue files come after all pages, so a folder that has them holds a finished
    // library.
    if (!writeWholeFile(root.filePath(QStringLiteral("categories.tsv")), categories, error) ||
        !writeWholeFile(root.filePath(QStringLiteral("books.tsv")), books, error))
        return false;
    // On success, pages equals the number of page files written.
    summary = {static_cast<int>(bookCount), pages.loadRelaxed(),
               static_cast<int>(categoryPlans.size())};
    return true;
}

} // namespace library
