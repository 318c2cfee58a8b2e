#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

namespace {

// A display number that no X server on this machine serves: neither its
// socket nor its lock file is there.
QString UnservedDisplay() {
    for (int number = 90;; ++number) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
            return QStringLiteral(":%1").arg(number);
        }
    }
}

struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exit_code = -1;
    QStringList errors;  // the lines on standard error
};

// Runs the real program with `set` added to this environment and `unset`
// taken out, on the simulated board unless `set` names another driver.
Run RunProgram(const QMap<QString, QString>& set, const QStringList& unset) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LPTIO_DRIVER"), QStringLiteral("sim"));
    environment.remove(QStringLiteral("LPTIO_MAP"));
    environment.remove(QStringLiteral("LPTIO_TRACE"));
    for (auto it = set.begin(); it != set.end(); ++it) {
        environment.insert(it.key(), it.value());
    }
    for (const QString& name : unset) {
        environment.remove(name);
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    // Where a core would go, so that none is left behind by a test that fails.
    program.setWorkingDirectory(QDir::tempPath());
    program.start(QStringLiteral(TARNWICK_PROGRAM));
    Run run;
    run.finished = program.waitForFinished(30000);
    if (!run.finished) {
        program.kill();
        program.waitForFinished();
    }
    run.status = program.exitStatus();
    run.exit_code = program.exitCode();
    run.errors =
        QString::fromLocal8Bit(program.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return run;
}

}  // namespace

// How the real program starts when it cannot: a display that cannot be
// opened, or a driver that cannot be bound, is said on standard error.
class ProgramStartTest : public QObject {
    Q_OBJECT

private slots:
    void noDisplayIsOneLineAndExit1_data();
    void noDisplayIsOneLineAndExit1();
    void bindingFailureGoesToStandardError();
};

void ProgramStartTest::noDisplayIsOneLineAndExit1_data() {
    QTest::addColumn<QString>("platform");  // empty: none named
    QTest::addColumn<QString>("display");   // empty: DISPLAY unset
    QTest::addColumn<QString>("line_start");

    const QString unserved = UnservedDisplay();
    QTest::newRow("DISPLAY not set") << ""
                                     << ""
                                     << "tarnwick: cannot open a display: DISPLAY is not set; ";
    QTest::newRow("no X server at DISPLAY")
        << "" << unserved << "tarnwick: cannot open the display \"" + unserved + "\": ";
    QTest::newRow("X11 named, no X server at DISPLAY")
        << "xcb" << unserved << "tarnwick: cannot open the display \"" + unserved + "\": ";
    QTest::newRow("Wayland named, none there")
        << "wayland"
        << ""
        << "tarnwick: cannot open the Wayland display \"wayland-0\": ";
    QTest::newRow("a platform Qt does not have")
        << "no-such-platform" << unserved
        << "tarnwick: cannot start the Qt platform \"no-such-platform\" named by "
           "QT_QPA_PLATFORM; ";
}

void ProgramStartTest::noDisplayIsOneLineAndExit1() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, line_start);
    QMap<QString, QString> set;
    QStringList unset{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XDG_SESSION_TYPE")};
    if (platform.isEmpty()) {
        unset << QStringLiteral("QT_QPA_PLATFORM");
    } else {
        set[QStringLiteral("QT_QPA_PLATFORM")] = platform;
    }
    if (display.isEmpty()) {
        unset << QStringLiteral("DISPLAY");
    } else {
        set[QStringLiteral("DISPLAY")] = display;
    }

    const Run run = RunProgram(set, unset);

    QVERIFY(run.finished);
    // Not killed by SIGABRT: no core.
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exit_code, 1);
    QCOMPARE(run.errors.size(), 1);
    QVERIFY2(run.errors[0].startsWith(line_start), qPrintable(run.errors[0]));
    QVERIFY2(run.errors[0].endsWith("or run with QT_QPA_PLATFORM=offscreen"),
             qPrintable(run.errors[0]));
}

void ProgramStartTest::bindingFailureGoesToStandardError() {
    // Offscreen there is a display but nobody to close the message: the line
    // on standard error must come before the message waits.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LPTIO_DRIVER"), QStringLiteral("no-such-driver"));
    environment.remove(QStringLiteral("LPTIO_MAP"));
    environment.remove(QStringLiteral("LPTIO_TRACE"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setReadChannel(QProcess::StandardError);
    program.start(QStringLiteral(TARNWICK_PROGRAM));
    QVERIFY(program.waitForStarted());
    QString line;
    QByteArray errors;
    while (line.isEmpty() && program.waitForReadyRead(30000)) {
        errors += program.readAllStandardError();
        for (const QString& written : QString::fromLocal8Bit(errors).split('\n')) {
            if (written.startsWith("tarnwick: ") && errors.endsWith('\n')) {
                line = written;
            }
        }
    }
    program.terminate();
    QVERIFY(program.waitForFinished(30000));

    QVERIFY2(line.contains("LPTIO_DRIVER") && line.contains("no-such-driver"), qPrintable(errors));
    // Ended by SIGTERM while the message waited: a binding failure still.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
}

QTEST_GUILESS_MAIN(ProgramStartTest)
#include "program_start_test.moc"
