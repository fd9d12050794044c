// The instance lock, and the real program started as child processes: one
// instance per session, silent second start, a new start once the first has
// ended.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/SingleInstance.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EnvironmentValue.h"
#include "tests/support/Files.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestApp.h"
#include "text/TextCodec.h"

extern char** environ;

using namespace corvane::app;
using namespace corvane::testkit;
namespace fs = std::filesystem;

namespace {

constexpr auto kPatience = std::chrono::seconds(90);

TEST(SingleInstanceLockTest, SecondHolderIsRefusedUntilTheFirstReleases) {
    TempFolder folder;
    const std::string file = folder / "a9.lock";
    InstanceLock first, second;
    EXPECT_EQ(first.Acquire(file), InstanceLock::Result::kAcquired);
    EXPECT_EQ(second.Acquire(file), InstanceLock::Result::kOtherInstance);
    EXPECT_FALSE(second.Held());
    first.Release();
    first.Release();
    EXPECT_EQ(second.Acquire(file), InstanceLock::Result::kAcquired);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(first.Acquire(folder / "missing/a9.lock"), InstanceLock::Result::kUnavailable);
}

TEST(SingleInstanceLockTest, AStartWaitsOnlyForAnInstanceMarkedAsEnding) {
    using namespace std::chrono_literals;
    TempFolder folder;
    const std::string file = folder / "a9.lock";
    InstanceLock running, starting;
    ASSERT_EQ(running.Acquire(file), InstanceLock::Result::kAcquired);

    // A running instance is not waited for.
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(starting.AcquireAfterEndingInstance(file, 5s), InstanceLock::Result::kOtherInstance);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);

    // One on its way out is, until it has gone.
    running.MarkEnding();
    began = std::chrono::steady_clock::now();
    std::thread ending([&] {
        std::this_thread::sleep_for(300ms);
        running.Release();
    });
    EXPECT_EQ(starting.AcquireAfterEndingInstance(file, 5s), InstanceLock::Result::kAcquired);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
    ending.join();

    // The new holder does not inherit the mark, and the wait is bounded.
    InstanceLock third;
    began = std::chrono::steady_clock::now();
    EXPECT_EQ(third.AcquireAfterEndingInstance(file, 5s), InstanceLock::Result::kOtherInstance);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    starting.MarkEnding();
    began = std::chrono::steady_clock::now();
    EXPECT_EQ(third.AcquireAfterEndingInstance(file, 200ms), InstanceLock::Result::kOtherInstance);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);
}

TEST(SingleInstanceLockTest, TheHoldersFrontIsToldToWhoeverLooks) {
    using namespace std::chrono_literals;
    TempFolder folder;
    const std::string file = folder / "a9.lock";
    EXPECT_EQ(InstanceLock::RunningFront(file), std::nullopt) << "nobody holds it";
    {
        InstanceLock held;
        ASSERT_EQ(held.Acquire(file), InstanceLock::Result::kAcquired);
        // Not said yet (starting): what a window does is what stays true.
        EXPECT_EQ(InstanceLock::RunningFront(file), FrontKind::kWindow);
        held.Announce(FrontKind::kTerminal);
        EXPECT_EQ(InstanceLock::RunningFront(file), FrontKind::kTerminal);
        EXPECT_TRUE(held.Held()) << "looking takes nothing from the holder";

        // Ending: the mark stands alone, so a start waits for it as ever.
        held.MarkEnding();
        EXPECT_EQ(ReadFile(file), "ending\n");
        EXPECT_EQ(InstanceLock::RunningFront(file), FrontKind::kWindow);
        InstanceLock starting;
        EXPECT_EQ(starting.AcquireAfterEndingInstance(file, 200ms),
                  InstanceLock::Result::kOtherInstance);
    }
    InstanceLock next;
    ASSERT_EQ(next.Acquire(file), InstanceLock::Result::kAcquired);
    next.Announce(FrontKind::kWindow);
    EXPECT_EQ(InstanceLock::RunningFront(file), FrontKind::kWindow);
    next.Release();
    EXPECT_EQ(InstanceLock::RunningFront(file), std::nullopt)
        << "the word of a holder gone counts for nothing";
}

TEST(SingleInstanceLockTest, LockFileIsNamedAfterA9InTheRuntimeFolder) {
    EnvironmentValue env("XDG_RUNTIME_DIR");
    TempFolder folder;
    env.Set(folder.Path().c_str());
    EXPECT_EQ(InstanceLock::DefaultLockFile(), folder.Path() + "/a9.lock");

    // Without a runtime folder: a private folder of this user below /tmp.
    env.Set(nullptr);
    const std::optional<std::string> fallback = RuntimeFolder();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(*fallback, "/tmp/corvane-" + std::to_string(getuid()));
    struct stat st {};
    ASSERT_EQ(lstat(fallback->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(SingleInstanceLockTest, ALockFolderOthersCanWriteOrOwnIsNeverUsed) {
    TempFolder folder;
    const std::string runtime = folder / "runtime";
    const std::string fallback = folder / "fallback";
    const bool root = geteuid() == 0;
    auto giveAway = [](const std::string& path) {
        [[maybe_unused]] const int rc = lchown(path.c_str(), 65534, 65534);
    };
    struct Case {
        const char* name;
        std::function<void()> make;  // runtime folder and fallback as the case has them
        bool needsRoot;
        const char* chosen;  // "runtime", "fallback", or nullptr: refused
        const char* why;     // part of the refusal
    };
    const Case cases[] = {
        {"own runtime folder", [&] { mkdir(runtime.c_str(), 0700); }, false, "runtime", ""},
        {"runtime folder others can write",
         [&] {
             mkdir(runtime.c_str(), 0700);
             chmod(runtime.c_str(), 01777);
         },
         false, "fallback", ""},
        {"runtime folder of another user",
         [&] {
             mkdir(runtime.c_str(), 0700);
             giveAway(runtime);
         },
         true, "fallback", ""},
        {"runtime path is a file", [&] { WriteFile(runtime, "x"); }, false, "fallback", ""},
        {"fallback of another user",
         [&] {
             mkdir(fallback.c_str(), 0700);
             giveAway(fallback);
         },
         true, nullptr, "belongs to another user"},
        {"fallback others can write",
         [&] {
             mkdir(fallback.c_str(), 0700);
             chmod(fallback.c_str(), 0777);
         },
         false, nullptr, "can be written by other users"},
        {"fallback is a link to a folder of this user",
         [&] {
             mkdir(runtime.c_str(), 0700);
             symlink(runtime.c_str(), fallback.c_str());
             chmod(runtime.c_str(), 0777);
         },
         false, nullptr, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        c.make();
        const LockFolder chosen = ChooseLockFolder(runtime.c_str(), fallback);
        if (c.chosen == nullptr) {
            EXPECT_EQ(chosen.path, "");
            EXPECT_NE(chosen.refusal.find(fallback + " " + c.why), std::string::npos)
                << chosen.refusal;
            EXPECT_NE(chosen.refusal.find("XDG_RUNTIME_DIR"), std::string::npos);
        } else {
            EXPECT_EQ(chosen.path, std::string(c.chosen) == "runtime" ? runtime : fallback);
            EXPECT_EQ(chosen.refusal, "");
        }
        folder.Empty();
    }
    // A missing fallback is made, closed to everyone else.
    const LockFolder made = ChooseLockFolder(nullptr, fallback);
    EXPECT_EQ(made.path, fallback);
    struct stat st {};
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

class Child {
public:
    Child(const std::string& exe, const std::vector<std::string>& env) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        pid_ = SpawnEndingWithThisProcess(exe, argv, envp.data(), out[1]);
        close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    pid_t Pid() const { return pid_; }

    // Reads standard output until it holds `needle` or the child ends.
    bool WaitForOutput(const std::string& needle) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (output_.find(needle) == std::string::npos) {
            if (!ReadSome(deadline)) return false;
        }
        return true;
    }

    // The exit status, or nothing when the child did not end in time.
    std::optional<int> WaitForExit() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (ReadSome(deadline)) {
        }
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            usleep(20000);
        }
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    const std::string& Output() const { return output_; }

private:
    // False at end of output or past the deadline.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::optional<int> status_;
};

class SingleInstanceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the program in a folder of its own, with a hand-written
        // settings file, and a runtime folder of its own for the lock.
        ASSERT_TRUE(fs::create_directories(folder / "Profiles"));
        ASSERT_TRUE(fs::create_directories(folder / "run"));
        fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(CORVANE_EXE, exe);
        ASSERT_TRUE(LinkBuiltProfiles(folder.Path()));
        WriteFile(folder / "Profiles/velmora.ini",
                  corvane::text::Utf8ToGbk("[Config]\r\n自动更新时间=7\r\n"));
        env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (folder / "run"),
               "HOME=" + folder.Path(), "PATH=/usr/bin:/bin"};
        // A program built with the sanitizers runs with the test's options
        // (suppressions, exit codes) rather than the defaults.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        }
    }
    TempFolder folder;
    std::string exe = folder / "corvane";
    std::vector<std::string> env;
    const std::string startLine = "程序会自动 7 分钟,自动运行更新 IP 一次";
};

TEST_F(SingleInstanceProcessTest, SecondStartEndsSilentlyAndANewOneStartsAfterTheFirstCloses) {
    Child first(exe, env);
    ASSERT_GT(first.Pid(), 0);
    ASSERT_TRUE(first.WaitForOutput(startLine)) << first.Output();
    // The program made its own folder the working directory.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first.Pid()) + "/cwd"),
              fs::path(folder.Path()));

    Child second(exe, env);
    EXPECT_EQ(second.WaitForExit(), std::optional<int>(0));
    EXPECT_EQ(second.Output(), "") << "a second instance shows and logs nothing";

    ASSERT_EQ(kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.WaitForExit(), std::optional<int>(0)) << "SIGTERM closes the window";

    Child third(exe, env);
    ASSERT_TRUE(third.WaitForOutput(startLine)) << third.Output();
    ASSERT_EQ(kill(third.Pid(), SIGTERM), 0);
    EXPECT_EQ(third.WaitForExit(), std::optional<int>(0));
}

// A second start without a window beside a running window: no second
// instance, but a line on standard error that says one runs, and status 0.
TEST_F(SingleInstanceProcessTest, ASecondHeadlessStartSaysOneRunsAndEndsWithStatusZero) {
    corvane::testkit::TestApp();
    Child first(exe, env);
    ASSERT_TRUE(first.WaitForOutput(startLine)) << first.Output();

    QProcess second;
    QProcessEnvironment secondEnv;
    for (const std::string& e : env) {
        const QString entry = QString::fromStdString(e);
        secondEnv.insert(entry.section(QChar(u'='), 0, 0), entry.section(QChar(u'='), 1));
    }
    second.setProcessEnvironment(secondEnv);
    corvane::testkit::EndWithThisProcess(second);
    second.start(QString::fromStdString(exe), {QStringLiteral("--headless")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError())
                    .contains(QStringLiteral("已有一个 Corvane 在运行")));
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray()) << "it runs no pass";

    ASSERT_EQ(kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.WaitForExit(), std::optional<int>(0));
}

}  // namespace
