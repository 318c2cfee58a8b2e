/*
 * Checks, row by row, how ApplicationTitle turns the path of an executable into a title: the
 * folder goes, the name ends at its first dot, and all letters but the first become lower case.
 */
#include <QTest>

#include "ui/application_title.h"

class ApplicationTitleTest : public QObject {
    Q_OBJECT

private slots:
    void title_data();
    void title();
};

void ApplicationTitleTest::title_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");

    QTest::newRow("lower case stays") << "/usr/bin/tarnwick"
                                      << "tarnwick";
    QTest::newRow("cut at the dot") << "/opt/Tarnwick.bin"
                                    << "Tarnwick";
    QTest::newRow("cut at the first dot") << "Relay.Board.exe"
                                          << "Relay";
    QTest::newRow("all but the first lowered") << "/usr/bin/TARNWICK"
                                               << "Tarnwick";
    // The first letter is not raised: "tARNWICK.x" is cut to "tARNWICK", and only what follows the
    // t is lowered.
    QTest::newRow("first kept as it is") << "tARNWICK.x"
                                         << "tarnwick";
    // Cutting at the dot before removing the folder would lose the name here.
    QTest::newRow("dots in the folder don't count") << "/home/a.b/relays"
                                                    << "relays";
    QTest::newRow("beyond ASCII") << "/bin/ÄRGER.app"
                                  << "Ärger";
    QTest::newRow("nothing before the dot") << "/bin/.hidden"
                                            << "";
}

void ApplicationTitleTest::title() {
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(ui::ApplicationTitle(executable), title);
}

// No application object is made, so ApplicationTitle has to work without one.
QTEST_APPLESS_MAIN(ApplicationTitleTest)
#include "application_title_test.moc"
