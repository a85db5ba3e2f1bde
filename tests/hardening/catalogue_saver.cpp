// Saves one catalogue over and over, every record rewritten each round, until it is killed.
// Prints "saving <round>" before and "saved <round>" after every save.
//   hardening_catalogue_saver FILE RECORDS
#include "catalogue/CatalogueTable.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    const int records = arguments.at(2).toInt();

    CatalogueTable table(arguments.at(1));
    table.Open();
    for (qint32 round = 1;; ++round) {
        const QByteArray mark = QByteArray::number(round);
        table.setFiltered(false);
        table.First();
        for (qint32 id = 1; id <= records; ++id) {
            if (table.Eof()) {
                table.Append();
                table.SetField(CatalogueField::ID, id);
            } else {
                table.Edit();
            }
            table.SetField(CatalogueField::ItemName,
                           "round " + mark + " record " + QByteArray::number(id));
            table.SetField(CatalogueField::Data1, mark);
            table.Post();
            table.Next();
        }
        std::printf("saving %d\n", round);
        std::fflush(stdout);
        table.Save();
        std::printf("saved %d\n", round);
        std::fflush(stdout);
    }
}
