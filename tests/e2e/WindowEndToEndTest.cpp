// The program's own start-up, window and passes in this process, against a
// local IP page and the DNS API mock run as child processes: what needs a
// click on the window or a look at its message box.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/Application.h"
#include "app/window/RecordList.h"
#include "app/window/WindowFront.h"
#include "pybridge/PythonHost.h"
#include "settings/IniFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestApp.h"
#include "update/UpdatePass.h"

using namespace corvane;
using namespace corvane::app;

namespace {

// Read when used: the test environment is set by a static initialiser.
QString SourceDir() { return QString::fromLocal8Bit(qgetenv("CORVANE_SOURCE_DIR")); }
// Holds server.pem and server.key for the mock's TLS.
QString TlsDir() { return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_TLS_DIR")); }
// The interpreter that runs every helper script and server.
QString Python() { return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_PYTHON")); }
constexpr const char* kDomain = "example.com";

// A helper server started as a child process; it reports its port in a file,
// and ends with this test program however that ends.
class ChildServer {
public:
    // Starts the server with the test sources on PYTHONPATH, then waits up to 30 s for a non-empty
    // port file. If that never comes or the file cannot be read, the port stays 0, which SetUp's
    // ASSERT_GT turns into a failure.
    ChildServer(const QStringList& arguments, const QString& portFile) {
        testkit::EndWithThisProcess(process_);
        // The child's stderr goes to the test's own output, so server errors are visible.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PYTHONPATH"), SourceDir() + "/tests");
        process_.setProcessEnvironment(env);
        process_.start(Python(), arguments);
        if (!QTest::qWaitFor([&] { return QFile(portFile).size() > 0; }, 30000)) return;
        QFile file(portFile);
        // trimmed drops the trailing newline; toInt gives 0 on anything that is not a number.
        if (file.open(QIODevice::ReadOnly)) port_ = file.readAll().trimmed().toInt();
    }
    // The server is asked to stop first and killed only if it has not ended after 5 s.
    ~ChildServer() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    int Port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

class WindowEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        page_ = std::make_unique<ChildServer>(QStringList{SourceDir() + "/tests/ippage/ip_page.py",
                                                          "--port-file", InDir("page.port")},
                                              InDir("page.port"));
        ASSERT_GT(page_->Port(), 0);
        QFile seed(InDir("seed.json"));
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        seed.write(R"({"accounts": {"LTAI5tExampleKeyId000000": "ExampleSecretForTheMockOnly000"},
                       "domains": {"example.com": "LTAI5tExampleKeyId000000"},
                       "records": [{"DomainName": "example.com", "RR": "home", "Type": "A",
                                    "Value": "198.51.100.1"}]})");
        seed.close();
        mock_ = std::make_unique<ChildServer>(
            QStringList{"-m", "dnsmock", "--cert", TlsDir() + "/server.pem", "--key",
                        TlsDir() + "/server.key", "--seed", InDir("seed.json"), "--port-file",
                        InDir("mock.port")},
            InDir("mock.port"));
        ASSERT_GT(mock_->Port(), 0);
    }

    // Posts an order such as {"body": ...} or {"status": 500, ...} to the page's /control through
    // a Python one-liner; the exit code is 0 only when urlopen did not raise.
    void SetPage(const QByteArray& order) {
        QProcess post;
        testkit::EndWithThisProcess(post);
        post.start(Python(),
                   {"-c",
                    "import sys, urllib.request; urllib.request.urlopen(urllib.request.Request("
                    "sys.argv[1], data=sys.argv[2].encode(), method='POST')).read()",
                    QStringLiteral("http://127.0.0.1:%1/control").arg(page_->Port()),
                    QString::fromUtf8(order)});
        ASSERT_TRUE(post.waitForFinished(30000));
        ASSERT_EQ(post.exitCode(), 0);
    }

    // The program's folder, a test copy made by make_program_folder.py.
    void MakeProgramFolder(bool withSdk) {
        // The settings point the program at the local page's /ip and the mock's port;
        // --without-sdk builds the folder without the SDK.
        QStringList args{SourceDir() + "/tests/e2e/make_program_folder.py",
                         Root(),
                         "--settings",
                         QStringLiteral(R"({"主域名": "example.com", "记录值": "A",
                             "二级域名": "home", "地域": "cn-hangzhou",
                             "IP网页": "http://127.0.0.1:%1/ip",
                             "AccessKeyId": "LTAI5tExampleKeyId000000",
                             "AccessKeySecret": "ExampleSecretForTheMockOnly000"})")
                             .arg(page_->Port()),
                         "--mock-port",
                         QString::number(mock_->Port())};
        if (!withSdk) args << "--without-sdk";
        QProcess make;
        testkit::EndWithThisProcess(make);
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        make.start(Python(), args);
        ASSERT_TRUE(make.waitForFinished(60000));
        ASSERT_EQ(make.exitCode(), 0);
    }

    // A file name inside the test's temporary folder.
    QString InDir(const char* name) const { return QString::fromStdString(dir_ / name); }
    QString Root() const { return InDir("corvane"); }
    std::string StampedLog() {
        return text::GbkToUtf8(window_.FieldText(QStringLiteral("编辑框1")));
    }
    // The log without the time each entry starts with.
    std::string Log() {
        // Matches a "YYYY-MM-DD hh:mm:ss " stamp at the start of the text or after a newline; the
        // replacement keeps the newline captured in group 1.
        static const QRegularExpression stamp(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
        return QString::fromStdString(StampedLog())
            .replace(stamp, QStringLiteral("\\1"))
            .toStdString();
    }
    // Re-reads the log on each try, for up to 60 s.
    bool WaitForLog(const std::function<bool(const std::string&)>& condition) {
        return QTest::qWaitFor([&] { return condition(Log()); }, 60000);
    }
    void Click(const char* name) {
        // Finds the button by its object name.
        QTest::mouseClick(window_.findChild<QPushButton*>(QString::fromUtf8(name)), Qt::LeftButton);
    }
    // Requires start-up to reach kRunning, so that every test after it runs against a started
    // program.
    void Start() {
        application_ = std::make_unique<Application>(front_, objects_, Root().toStdString(),
                                                     InDir("a9.lock").toStdString());
        ASSERT_EQ(application_->StartUp(), Application::Start::kRunning);
    }
    // Only a started application is shut down: first the window is closed, then the exit routine
    // runs.
    void TearDown() override {
        if (application_) {
            window_.close();
            application_->ExitRoutine();
        }
    }

    // Members are built in declaration order, so the QApplication exists before any widget. dir_
    // comes before the servers, so it is destroyed after them, and application_ is last, so it is
    // destroyed first.
    QApplication& qapp_ = testkit::TestApp();
    testkit::TempFolder dir_{"e2e-window"};
    std::unique_ptr<ChildServer> page_;
    std::unique_ptr<ChildServer> mock_;
    // The front outlives the process-wide objects, as in the program.
    WindowFront front_;
    MainWindow& window_ = front_.Window();
    ProcessObjects objects_;
    std::unique_ptr<Application> application_;
};

std::string Success(const std::string& address) {
    return std::string("解析成功 -> 域名:") + kDomain + " 主机:home 记录类型:A 记录值:" + address +
           "\r\n";
}

// The log puts the newest entry first. The first click sets .8 and the second finds it already
// set, so the log starts with the unchanged entry, then .8, then the start-up pass's .7.
TEST_F(WindowEndToEndTest, ManualUpdateTwiceQuicklySetsThenFindsTheAddressUnchanged) {
    MakeProgramFolder(true);
    SetPage(R"({"body": "203.0.113.7"})");
    Start();
    ASSERT_TRUE(WaitForLog([](const std::string& log) {
        return log.starts_with(Success("203.0.113.7"));
    })) << Log();

    // The start-up pass has logged; let it finish so that both clicks start a pass.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return application_->Scheduler()->PendingPasses() == 0; }, 10000));
    // The page changes only after the start-up pass has ended, so that pass cannot see .8.
    SetPage(R"({"body": "203.0.113.8"})");
    Click("按钮4");
    Click("按钮4");
    const std::string unchanged = text::GbkToUtf8(update::UnchangedLogEntry());
    const std::string expected = unchanged + Success("203.0.113.8") + Success("203.0.113.7");
    EXPECT_TRUE(WaitForLog([&](const std::string& log) { return log.starts_with(expected); }))
        << Log();
    // Each of the passes' entries shows the local time it was made.
    const QRegularExpression threeStamped(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [^\n]*\n){3})");
    // The first three lines each begin with a local date-time stamp.
    EXPECT_TRUE(threeStamped.match(QString::fromStdString(StampedLog())).hasMatch())
        << StampedLog();
}

// Closes every message box as the operator would, counting the "错误" boxes.
class BoxCloser {
public:
    // Polls every 20 ms. The timer still fires while a modal box runs its own event loop, so it
    // can accept any message box, but it counts only boxes titled "错误" and keeps the last one's
    // text.
    BoxCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (box->windowTitle() == QStringLiteral("错误")) {
                    ++boxes;
                    text = box->text();
                }
                box->accept();
            }
        });
        timer_.start(20);
    }
    int boxes = 0;
    QString text;

private:
    QTimer timer_;
};

TEST_F(WindowEndToEndTest, WithoutTheSdkTheErrorBoxShowsOnceAndPassesLogTheFailure) {
    MakeProgramFolder(false);
    BoxCloser closer;
    int& boxes = closer.boxes;
    const QString& boxText = closer.text;
    Start();
    // The box appears during StartUp, exactly once, and names the missing SDK package.
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(boxText.contains(QStringLiteral("aliyunsdk"))) << boxText.toStdString();

    const std::string failure = "× 调用 velmora 失败 -> 无法调用更新模块: ";
    ASSERT_TRUE(WaitForLog([&](const std::string& log) { return log.starts_with(failure); }))
        << Log();
    Click("按钮4");
    EXPECT_TRUE(WaitForLog([&](const std::string& log) {
        // A second match after position 0 means two failed passes were logged, the start-up pass's
        // and the click's; the box count must still be 1 afterwards.
        return log.starts_with(failure) && log.find(failure, 1) != std::string::npos;
    })) << Log();
    EXPECT_EQ(boxes, 1);
}

TEST_F(WindowEndToEndTest, AnErrorInAPassShowsTheBoxFromTheWorkerAndEndsTheInterpreter) {
    MakeProgramFolder(true);
    // Profiles comes first on the module search path: this module stands in
    // for velmora, with an entry point that raises.
    QFile module(Root() + "/Profiles/velmora.py");
    ASSERT_TRUE(module.open(QIODevice::WriteOnly));
    // Any call of the entry point raises, so the pass fails inside the interpreter.
    module.write("def SettleRecords(*args):\n    raise RuntimeError('the entry point broke')\n");
    module.close();
    BoxCloser closer;
    Start();
    const std::string failed =
        "× 调用 velmora 失败 -> 无法调用更新模块: the call of SettleRecords failed\r\n";
    ASSERT_TRUE(WaitForLog([&](const std::string& log) { return log.starts_with(failed); }))
        << Log();
    EXPECT_EQ(closer.boxes, 1);
    // The box shows the exception's own message.
    EXPECT_EQ(closer.text, QStringLiteral("the entry point broke"));
    // After the error the interpreter ends; this waits up to 10 s for that.
    EXPECT_TRUE(QTest::qWaitFor([] { return !pybridge::PythonHost::IsRunning(); }, 10000));

    Click("按钮4");
    const std::string stopped =
        "× 调用 velmora 失败 -> 无法调用更新模块: the Python interpreter is not running\r\n";
    EXPECT_TRUE(WaitForLog([&](const std::string& log) {
        // Newest first: the click's failure, because the interpreter has stopped, sits above the
        // start-up pass's failure.
        return log.starts_with(stopped + failed);
    })) << Log();
    EXPECT_EQ(closer.boxes, 1);
    // The ini file's stored IP stays empty after a pass that failed.
    EXPECT_EQ(text::GbkToUtf8(settings::ReadItem(Root().toStdString() + "/Profiles/velmora.ini",
                                                 "Config", "IP")),
              "")
        << "nothing is stored when the record was not set";
}

// The status above the log after each outcome: set, failed (the address
// set before stays, with the failure's reason), set again.
TEST_F(WindowEndToEndTest, TheStatusPanelFollowsThePasses) {
    MakeProgramFolder(true);
    SetPage(R"({"body": "203.0.113.7"})");
    application_ = std::make_unique<Application>(front_, objects_, Root().toStdString(),
                                                 InDir("a9.lock").toStdString());
    // The application is built by hand rather than through Start, so that Observe(front_) is
    // called before StartUp.
    application_->Observe(front_);
    ASSERT_EQ(application_->StartUp(), Application::Start::kRunning);
    auto* records = window_.findChild<RecordList*>(QStringLiteral("status-records"));
    ASSERT_NE(records, nullptr);
    // Empty unless the list holds exactly one row, so a wait cannot match a list that is not yet
    // complete.
    const auto line = [&] { return records->Count() == 1 ? records->Line(0) : QString(); };
    const auto waitForLine = [&](const QString& start) {
        return QTest::qWaitFor([&] { return line().startsWith(start); }, 60000);
    };
    // The record's name and type, followed by two spaces before the result.
    const QString name = QStringLiteral("home.example.com (A)  ");
    ASSERT_TRUE(waitForLine(name + "已更新  203.0.113.7")) << line().toStdString();
    EXPECT_TRUE(window_.findChild<QLabel*>(QStringLiteral("status-families"))
                    ->text()
                    .startsWith(QStringLiteral("IPv4 203.0.113.7, 来源 http://127.0.0.1:")));

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return application_->Scheduler()->PendingPasses() == 0; }, 10000));
    // With the page answering 500, the record keeps .7 and its line carries the failure, which
    // mentions the 500.
    SetPage(R"({"status": 500, "body": "down"})");
    Click("按钮4");
    ASSERT_TRUE(waitForLine(name + "失败  203.0.113.7")) << line().toStdString();
    EXPECT_TRUE(line().contains(QStringLiteral("500"))) << line().toStdString();

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return application_->Scheduler()->PendingPasses() == 0; }, 10000));
    // A good answer again: the same record is set to .8.
    SetPage(R"({"status": 200, "body": "203.0.113.8"})");
    Click("按钮4");
    EXPECT_TRUE(waitForLine(name + "已更新  203.0.113.8")) << line().toStdString();
}

}  // namespace
