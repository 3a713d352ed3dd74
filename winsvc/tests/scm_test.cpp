// Our Linux service manager: records, detached starts under a supervisor, stop, deletion marks.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <nlohmann/json.hpp>

#include "fileio.h"
#include "platform/records_linux.h"
#include "platform/scm.h"
#include "testutil.h"

namespace {

using vr::scm::State;

// Each test gets its own temporary folder as the service manager's root, set through
// VRSVC_SCM_ROOT, so the service records of one test never reach another.
class Scm : public ::testing::Test {
protected:
    vrtest::TempDir root;
    // This member must stay declared after root, because members are built in declaration order
    // and root.path() has to exist here.
    vrtest::ScopedEnv env{"VRSVC_SCM_ROOT", root.path()};

    // Returns the connection to the caller as its owner; the EXPECT records a failed connect as a
    // test failure.
    std::unique_ptr<vr::scm::Connection> connect() {
        auto c = vr::scm::system().connect();
        EXPECT_TRUE(c.ok());
        return std::move(*c);
    }
    // Builds a minimal configuration; the command line is joined from argv by commandLine, whose
    // quoting is checked by the CommandLine test.
    vr::scm::ServiceConfig config(const std::string& name, std::vector<std::string> argv) {
        vr::scm::ServiceConfig c;
        c.name = name;
        c.displayName = "Тест";
        c.commandLine = vr::scm::commandLine(argv);
        return c;
    }
    // Reads the current state, or State(0) when the query fails.
    State state(vr::scm::Service& s) {
        auto st = s.query();
        return st ? st->state : State(0);
    }
};

// Each case is checked both ways: joining the arguments gives exactly the line, and splitting that
// line gives the arguments back. In the third case, "a b\" has a space, so it is quoted, and its
// trailing backslash is doubled so it cannot escape the closing quote. The empty argument becomes
// "" so that it is not lost. In the fourth case, "x\\"y" has no space and stays unquoted, but the
// two backslashes before the quote become four, plus one more that escapes the quote.
TEST(CommandLine, QuotesOnlyWhereNeededAndSplitsBack) {
    struct Case { std::vector<std::string> args; std::string line; };
    for (const auto& c : std::vector<Case>{
             {{"C:\\Program Files\\Vostrel\\vrsvc.exe", "tunnel", "C:\\ProgramData\\Vostrel\\vostrel.conf"},
              "\"C:\\Program Files\\Vostrel\\vrsvc.exe\" tunnel C:\\ProgramData\\Vostrel\\vostrel.conf"},
             {{"/usr/bin/vrsvc", "manager"}, "/usr/bin/vrsvc manager"},
             {{"a b\\", "say \"hi\"", ""}, "\"a b\\\\\" \"say \\\"hi\\\"\" \"\""},
             {{"x\\\\\"y"}, "x\\\\\\\\\\\"y"},
         }) {
        EXPECT_EQ(vr::scm::commandLine(c.args), c.line);
        EXPECT_EQ(vr::scm::splitCommandLine(c.line), c.args) << c.line;
    }
}

TEST_F(Scm, CreateOpenDuplicates) {
    auto conn = connect();
    EXPECT_EQ(conn->open("Nope").error(), "The specified service does not exist as an installed service.");
    auto cfg = config("Svc$one", {"/bin/true"});
    cfg.dependencies = {"Nsi", "TcpIp"};
    cfg.description = "Описание";
    ASSERT_TRUE(conn->create(cfg).ok());
    EXPECT_EQ(conn->create(cfg).error(), "The specified service already exists.");
    auto s = conn->open("Svc$one");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(state(**s), State::Stopped) << "a service never started is stopped";
    // Reads the record straight from disk, to show that dependencies and description are stored in
    // config.json.
    auto record = nlohmann::json::parse(vrtest::readFile(vr::scm::records::dir("Svc$one") + "/config.json"));
    EXPECT_EQ(record["dependencies"], nlohmann::json({"Nsi", "TcpIp"}));
    EXPECT_EQ(record["description"], "Описание");
    EXPECT_TRUE((*s)->remove().ok());
    EXPECT_FALSE(conn->open("Svc$one").ok()) << "a stopped service is removed at once";
}

TEST_F(Scm, RunningServiceIsMarkedForDeletionUntilItEnds) {
    auto conn = connect();
    // A process that ignores the stop control, like a service that does not stop in time.
    ASSERT_TRUE(conn->create(config("Stubborn", {"/bin/sh", "-c", "trap '' TERM; echo \"$ProgramData\" > \"$VRSVC_SCM_ROOT/env\"; exec sleep 60"})).ok());
    // Set after create and before start, so the value can only reach the service through the
    // starter's environment at start time.
    vrtest::ScopedEnv pd("ProgramData", "/some/where");
    auto s = std::move(*conn->open("Stubborn"));
    ASSERT_TRUE(s->start().ok());
    EXPECT_EQ(s->start().error(), "An instance of the service is already running.");
    ASSERT_TRUE(vrtest::waitFor([&] { return vrtest::readFile(root.file("env")) == "/some/where\n"; }))
        << "the starter's environment reaches the service";
    auto stored = vr::scm::records::readStatus("Stubborn");
    ASSERT_TRUE(stored && stored->pid > 0);
    // getsid equal to the pid means the service leads a session of its own.
    EXPECT_EQ(::getsid(stored->pid), stored->pid) << "a session of its own";
    // The stop result is ignored; the process keeps running, so the state read back is
    // StartPending.
    s->stop();
    EXPECT_EQ(state(*s), State::StartPending);
    // Removing a running service succeeds but only marks it; while it is marked, both create with
    // the same name and start are refused.
    EXPECT_TRUE(s->remove().ok());
    EXPECT_EQ(conn->create(config("Stubborn", {"/bin/true"})).error(), "The specified service has been marked for deletion.");
    EXPECT_EQ(s->start().error(), "The specified service has been marked for deletion.");
    ::kill(stored->pid, SIGKILL);
    // Once the killed process has ended, the supervisor deletes the record folder, and after that
    // the name can be created again.
    ASSERT_TRUE(vrtest::waitFor([&] { return !vr::fs::exists(vr::scm::records::dir("Stubborn")); }))
        << "the supervisor removes a marked service once it has ended";
    EXPECT_TRUE(conn->create(config("Stubborn", {"/bin/true"})).ok());
}

// The process exits with code 3 and never reports a status; the query then shows Stopped with
// win32Exit 1067, not 3.
TEST_F(Scm, ProcessEndingWithoutReportIsStoppedAborted) {
    auto conn = connect();
    ASSERT_TRUE(conn->create(config("Quick", {"/bin/sh", "-c", "exit 3"})).ok());
    auto s = std::move(*conn->open("Quick"));
    ASSERT_TRUE(s->start().ok());
    ASSERT_TRUE(vrtest::waitFor([&] { return state(*s) == State::Stopped; }));
    auto st = s->query();
    EXPECT_EQ(st->win32Exit, 1067u);
    ASSERT_TRUE(s->start().ok()) << "a stopped service starts again";
}

TEST_F(Scm, StarterOutputIsNotHeldOpen) {
    auto conn = connect();
    ASSERT_TRUE(conn->create(config("Sleeper", {"/bin/sleep", "120"})).ok());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Real stdout is saved so it can be put back right after start. Closing fds[1] leaves fd 1 as
    // the only write end in this process.
    int saved = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    auto s = std::move(*conn->open("Sleeper"));
    auto started = s->start();
    ::dup2(saved, 1);
    ::close(saved);
    ASSERT_TRUE(started.ok());
    // POLLIN followed by a read of 0 means end of file, so no write end of the pipe survives
    // anywhere. If the supervisor kept a copy of it, poll would time out after 10 s.
    pollfd p{fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the starter's output is still held open by the service's supervisor";
    char c;
    EXPECT_EQ(::read(fds[0], &c, 1), 0);
    ::close(fds[0]);
    auto stored = vr::scm::records::readStatus("Sleeper");
    ASSERT_TRUE(stored && stored->pid > 0);
    ::kill(stored->pid, SIGKILL);
}

// A missing program fails start at once with the system error text, and the service stays Stopped.
TEST_F(Scm, MissingProgramFailsTheStart) {
    auto conn = connect();
    ASSERT_TRUE(conn->create(config("Ghost", {"/nonexistent/prog"})).ok());
    auto s = std::move(*conn->open("Ghost"));
    auto started = s->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "No such file or directory");
    EXPECT_EQ(state(*s), State::Stopped);
}

}  // namespace
