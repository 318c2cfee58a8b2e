#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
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

struct BindingFailure {
    QString line;       // the line that says why, "tarnwick: ..."
    QByteArray errors;  // all of standard error
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exit_code = -1;
};

// Runs the real program offscreen on the simulated board with `set` added
// to this environment until it has told why it cannot bind the driver, then
// ends it. Offscreen there is a display but nobody to close the message:
// the line on standard error must come before the message waits.
BindingFailure RunToBindingFailure(const QMap<QString, QString>& set) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LPTIO_DRIVER"), QStringLiteral("sim"));
    environment.remove(QStringLiteral("LPTIO_MAP"));
    environment.remove(QStringLiteral("LPTIO_TRACE"));
    for (auto it = set.begin(); it != set.end(); ++it) {
        environment.insert(it.key(), it.value());
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setReadChannel(QProcess::StandardError);
    program.start(QStringLiteral(TARNWICK_PROGRAM));
    BindingFailure failure;
    if (!program.waitForStarted()) {
        return failure;
    }
    while (failure.line.isEmpty() && program.waitForReadyRead(30000)) {
        failure.errors += program.readAllStandardError();
        for (const QString& written : QString::fromLocal8Bit(failure.errors).split('\n')) {
            if (written.startsWith("tarnwick: ") && failure.errors.endsWith('\n')) {
                failure.line = written;
            }
        }
    }
    program.terminate();
    if (program.waitForFinished(30000)) {
        failure.status = program.exitStatus();
        failure.exit_code = program.exitCode();
    }
    return failure;
}

// A local socket listening at `path`, as the service's does; -1 on failure.
int Listen(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                    listen(fd, 4) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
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
    void bindingMessageNamesTheServiceThatHoldsThePort();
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
    QMap<QString, QString> set;
    set[QStringLiteral("LPTIO_DRIVER")] = QStringLiteral("no-such-driver");
    const BindingFailure failure = RunToBindingFailure(set);

    QVERIFY2(failure.line.contains("LPTIO_DRIVER") && failure.line.contains("no-such-driver"),
             qPrintable(failure.errors));
    // Ended by SIGTERM while the message waited: a binding failure still.
    QCOMPARE(failure.status, QProcess::NormalExit);
    QCOMPARE(failure.exit_code, 1);
}

void ProgramStartTest::bindingMessageNamesTheServiceThatHoldsThePort() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The board held, and the socket of the service that holds it answering.
    const QByteArray board = QFile::encodeName(folder.filePath(QStringLiteral("board")));
    const int board_fd = open(board.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(board_fd >= 0);
    QCOMPARE(flock(board_fd, LOCK_EX | LOCK_NB), 0);
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("run")));
    const QString socket_path = folder.filePath(QStringLiteral("run/378.sock"));
    const int listener = Listen(QFile::encodeName(socket_path));
    QVERIFY(listener >= 0);
    QMap<QString, QString> set;
    set[QStringLiteral("LPTIO_SIM_FILE")] = QString::fromLocal8Bit(board);
    set[QStringLiteral("TARNWICK_SOCKET_DIR")] = folder.filePath(QStringLiteral("run"));

    const BindingFailure failure = RunToBindingFailure(set);
    close(listener);
    close(board_fd);

    const QString expected_start =
        "tarnwick: tarnwickd, the Tarnwick service, holds the port at $378 for its whole run and "
        "serves it through " +
        socket_path +
        ". Switch the relays with tarnwick-ctl, which goes through the service (tarnwick-ctl "
        "--port 0x378 status), or stop the service first (sudo systemctl stop tarnwickd). The "
        "port driver says: Cannot use the simulated board file ";
    QVERIFY2(failure.line.startsWith(expected_start), qPrintable(failure.errors));
    QVERIFY2(failure.line.contains(QString::fromLocal8Bit(std::strerror(EBUSY))),
             qPrintable(failure.line));
    QCOMPARE(failure.exit_code, 1);
}

QTEST_GUILESS_MAIN(ProgramStartTest)
#include "program_start_test.moc"
