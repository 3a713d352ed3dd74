// Self-update against a loopback release server: which releases count, download and digest
// checks, reuse, the quiet moment, and the detached start of the installer.
#include <ctime>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "fileio.h"
#include "lifecycle_util.h"
#include "update.h"

namespace {

using namespace lifecycle;

// One Deps is shared by each test: a fake SCM, running build 42, and a clock that tests move while
// the update loop runs on another thread.
class UpdateTest : public ::testing::Test {
protected:
    UpdateTest() {
        d.scm = &scm;
        d.buildNumber = 42;
        // Every read of the clock is counted; the pending-installer test uses this count to know
        // the loop has woken again.
        d.now = [this] {
            ++nowCalls;
            return clock.load();
        };
        // A short pause and wake-up let the loop make many passes within a test's waits.
        d.t.updatePause = 1ms;
        d.t.updateWake = 20ms;
        d.t.updateCheck = std::chrono::hours(1);
        // The installer notes the arguments it was started with.
        installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out.file("installer-args") + "\n";
    }

    // Serves the configuration document with one "latest" release and the installer at /dl/update.exe.
    void serve(Server& s, int64_t build, const std::string& sha256, int downloadStatus = 200) {
        // The release sits under vr::releasePlatform() with min_build 40, and its size is the
        // installer's real length. s is captured by reference, so the server must outlive the
        // handler.
        s.on("/api/cabinet/app/config/", [&s, build, sha256, this](const httplib::Request&, httplib::Response& res) {
            nlohmann::json latest = {{"version", "0.1." + std::to_string(build)}, {"build", build},
                                     {"url", s.url("/dl/update.exe")}, {"sha256", sha256}, {"size", installer.size()}};
            nlohmann::json doc = {{"api_base", "x"}, {"releases", {{vr::releasePlatform(), {{"latest", latest}, {"min_build", 40}}}}}};
            res.set_content(doc.dump(), "application/json");
        });
        // Any status other than 200 is sent without a body.
        s.on("/dl/update.exe", [this, downloadStatus](const httplib::Request&, httplib::Response& res) {
            res.status = downloadStatus;
            if (downloadStatus == 200) res.set_content(installer, "application/octet-stream");
        });
        s.start();
        // The service reads /api/cabinet/app/config/ under this root.
        d.backendUrl = s.url("");
    }

    // Builds the same release serve() announces, so fetchVerified can be called directly.
    vr::release release(Server& s, int64_t build, const std::string& sha256) {
        return {"0.1." + std::to_string(build), build, s.url("/dl/update.exe"), sha256};
    }

    std::string logText() { return vrtest::readFile(data.file("reports.log")); }

    // Returns only the permission bits, or 0 for a missing file, so a missing file never matches
    // 0600 or 0700.
    static unsigned mode(const std::string& path) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 0777;
    }

    DataDir data;
    vrtest::TempDir out;
    FakeScm scm;
    vr::Deps d;
    // Atomic because the update loop reads it on its own thread while the test changes it.
    std::atomic<std::chrono::system_clock::time_point> clock{fixedNow()};
    std::atomic<int> nowCalls{0};
    std::string installer;
};

// Build 42 equals the running build, so the loop only reads the configuration. Build 43 is
// downloaded over HTTPS, checked against the test CA given in SSL_CERT_FILE, and started with the
// silent flags. Because setWantOn(true) was called, the resume marker "1" is written.
TEST_F(UpdateTest, OnlyANewerBuildIsFetchedAndStartedOverVerifiedHttps) {
    vrtest::TempDir certs;
    TestCa ca = makeTestCa(certs);
    vrtest::ScopedEnv store("SSL_CERT_FILE", ca.ca);
    for (int64_t build : {42, 43}) {
        SCOPED_TRACE(build);
        DataDir fresh;
        Server s(ca.cert, ca.key);
        serve(s, build, sha256Hex(installer));
        vr::manager m(d);
        m.setWantOn(true);
        vr::OneShot quit;
        std::thread loop([&] { vr::selfUpdate(m, quit); });

        if (build == 42) {
            // One configuration read proves the loop made a pass; after it nothing is downloaded,
            // logged or marked.
            ASSERT_TRUE(vrtest::waitFor([&] { return s.count("/api/cabinet/app/config/") >= 1; }));
            quit.fire();
            loop.join();
            EXPECT_EQ(s.count("/dl/update.exe"), 0);
            EXPECT_FALSE(vr::fs::exists(fresh.file("update-42.exe")));
            EXPECT_FALSE(vr::fs::exists(fresh.file("reports.log")));
            EXPECT_FALSE(vr::fs::exists(fresh.file("resume-after-update")));
            continue;
        }
        // Nothing else runs, so the installer starts at the first wake-up; the loop then ends.
        bool started = vrtest::waitFor([&] { return vr::fs::exists(out.file("installer-args")) &&
                                                    vrtest::readFile(out.file("installer-args")).size() > 0; });
        quit.fire();
        loop.join();
        ASSERT_TRUE(started);
        // printf '%s\n' "$@" writes one argument per line, so these are exactly the four arguments
        // passed.
        EXPECT_EQ(vrtest::readFile(out.file("installer-args")), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/norelaunch=1\n");
        EXPECT_EQ(s.count("/dl/update.exe"), 1);
        EXPECT_EQ(vrtest::readFile(fresh.file("update-43.exe")), installer);
        EXPECT_EQ(mode(fresh.file("update-43.exe")), 0700u);
        EXPECT_FALSE(vr::fs::exists(fresh.file("update-43.exe.part")));
        EXPECT_EQ(vrtest::readFile(fresh.file("resume-after-update")), "1");
        EXPECT_EQ(mode(fresh.file("resume-after-update")), 0600u);
        // Each log line holds the fixture clock as a UTC stamp, the event name, and then the
        // outcome.
        EXPECT_EQ(logText(), "2026-10-07T01:36:56Z update-install started update-43.exe\n");
    }
}

// A digest that is not exactly 64 characters, with 63 and 65 on either side, or an empty url,
// makes the release count as absent. newestWindows then reports "no <platform> release", and the
// loop never downloads.
TEST_F(UpdateTest, ReleaseWithoutAFullDigestOrUrlIsInvisible) {
    struct Case {
        const char* name;
        std::string url;
        std::string sha256;
    };
    std::string good = sha256Hex(installer);
    const Case cases[] = {
        {"63 characters", "http://x/u.exe", good.substr(0, 63)},
        {"65 characters", "http://x/u.exe", good + "0"},
        {"no url", "", good},
    };
    std::string none = std::string("no ") + vr::releasePlatform() + " release";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        s.on("/api/cabinet/app/config/", [&c](const httplib::Request&, httplib::Response& res) {
            nlohmann::json latest = {{"build", 43}, {"url", c.url}, {"sha256", c.sha256}};
            res.set_content(nlohmann::json{{"releases", {{vr::releasePlatform(), {{"latest", latest}}}}}}.dump(), "application/json");
        });
        s.start();
        d.backendUrl = s.url("");
        auto r = vr::newestWindows(d);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), none);

        vr::manager m(d);
        vr::OneShot quit;
        std::thread loop([&] { vr::selfUpdate(m, quit); });
        // Two configuration reads show the loop made at least two passes.
        ASSERT_TRUE(vrtest::waitFor([&] { return s.count("/api/cabinet/app/config/") >= 2; }));
        quit.fire();
        loop.join();
        EXPECT_EQ(s.hits().size(), 2u);  // the two configuration reads, no download
        EXPECT_FALSE(vr::fs::exists(data.file("reports.log")));
    }

    // The full digest is seen, with every member the service reads.
    Server s;
    // The same release served with the full digest and a url is found.
    serve(s, 43, good);
    auto r = vr::newestWindows(d);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, "0.1.43");
    EXPECT_EQ(r->build, 43);
    EXPECT_EQ(r->url, s.url("/dl/update.exe"));
    EXPECT_EQ(r->sha256, good);
}

// An uppercase hex digest never matches. The download count equals the attempt number, so a
// rejected file is never kept for reuse, and neither the .part file nor the final file remains.
TEST_F(UpdateTest, UppercaseDigestNeverMatchesAndLeavesNoPartFile) {
    Server s;
    std::string upper = sha256Hex(installer);
    for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    serve(s, 43, upper);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto got = vr::fetchVerified(d, release(s, 43, upper));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "sha256 mismatch");
        EXPECT_EQ(s.count("/dl/update.exe"), attempt);
        EXPECT_FALSE(vr::fs::exists(data.file("update-43.exe.part")));
        EXPECT_FALSE(vr::fs::exists(data.file("update-43.exe")));
    }
}

// An existing update-43.exe is used without downloading only when its digest matches. Otherwise it
// is downloaded again and replaced, and both cases return the same path with the right content.
TEST_F(UpdateTest, ExistingInstallerIsReusedOnlyWhenItsDigestMatches) {
    struct Case {
        const char* name;
        std::string existing;
        int downloads;
    };
    const Case cases[] = {
        {"verified earlier", installer, 0},
        {"other content", "#!/bin/sh\nexit 1\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataDir fresh;
        Server s;
        serve(s, 43, sha256Hex(installer));
        vrtest::writeFile(fresh.file("update-43.exe"), c.existing);

        auto got = vr::fetchVerified(d, release(s, 43, sha256Hex(installer)));
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, fresh.file("update-43.exe"));
        EXPECT_EQ(s.count("/dl/update.exe"), c.downloads);
        EXPECT_EQ(vrtest::readFile(*got), installer);
    }
}

// A 404 makes fetchVerified fail with the statusLine text and leave no part file. The loop then
// logs the same error under update-download, and the installer never starts.
TEST_F(UpdateTest, FailedDownloadIsLoggedWithItsStatus) {
    Server s;
    serve(s, 43, sha256Hex(installer), 404);
    auto got = vr::fetchVerified(d, release(s, 43, sha256Hex(installer)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "download: 404 Not Found");
    EXPECT_FALSE(vr::fs::exists(data.file("update-43.exe.part")));

    vr::manager m(d);
    vr::OneShot quit;
    std::thread loop([&] { vr::selfUpdate(m, quit); });
    bool logged = vrtest::waitFor([&] { return !logText().empty(); });
    quit.fire();
    loop.join();
    ASSERT_TRUE(logged);
    EXPECT_EQ(logText(), "2026-10-07T01:36:56Z update-download download: 404 Not Found\n");
    EXPECT_FALSE(vr::fs::exists(out.file("installer-args")));
}

// The server sends the first 10 bytes and then blocks until rest fires, which holds the download
// midway so the part file can be inspected.
TEST_F(UpdateTest, PartFileIsTheServiceOwnOnly) {
    vr::OneShot rest;
    const std::string first = installer.substr(0, 10);
    Server s;
    s.on("/dl/slow.exe", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            // Called first at offset 0 for the first chunk, then again at offset 10, where it
            // waits.
            if (offset == 0) return sink.write(first.data(), first.size());
            rest.waitFor(30s);
            sink.write(installer.data() + offset, installer.size() - offset);
            sink.done();
            return true;
        });
    });
    s.start();
    // A left-over ".part" that anybody could write is replaced, not reused.
    std::string part = data.file("update-43.exe.part");
    vrtest::writeFile(part, "planted by somebody else");
    ::chmod(part.c_str(), 0666);

    // Starts as a failure, so a fetch that never ran cannot look like success.
    vr::Result<std::string> got = vr::fail("not run");
    std::thread fetch([&] { got = vr::fetchVerified(d, {"0.1.43", 43, s.url("/dl/slow.exe"), sha256Hex(installer)}); });
    // Content equal to first means the planted text has been replaced by the download's first
    // chunk.
    bool midway = vrtest::waitFor([&] { return vrtest::readFile(part) == first; });
    struct stat st{};
    // The part file is inspected while the download is still held, before rest fires.
    int statted = ::stat(part.c_str(), &st);
    rest.fire();
    fetch.join();

    ASSERT_TRUE(midway);
    ASSERT_EQ(statted, 0);
    // Even though a 0666 file was planted, the part file mid-download is 0600 and owned by the
    // effective user.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(mode(*got), 0700u);
    EXPECT_FALSE(vr::fs::exists(part));
}

// tm_isdst -1 lets mktime decide daylight saving, so the result follows the TZ in effect at the
// call.
std::chrono::system_clock::time_point localAt(int hour, int min, int sec) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 9;
    tm.tm_mday = 7;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The moment is quiet when the tunnel service is not running, or when the local time is from 3:00
// up to but not including 5:00. So 2:59 and 5:00 fall outside and 3:00 and 4:59:59 inside.
TEST_F(UpdateTest, QuietMomentIsTunnelDownOrThreeToFiveLocalTime) {
    struct Case {
        int h, m, s;
        bool tunnelUp;
        bool quiet;
    };
    const Case cases[] = {
        {2, 59, 0, true, false}, {3, 0, 0, true, true},  {4, 59, 59, true, true},
        {5, 0, 0, true, false},  {2, 59, 0, false, true}, {14, 0, 0, false, true},
    };
    {
        // A zone away from UTC, so that the local hour is what counts.
        vrtest::ScopedEnv tz("TZ", "MSK-3");
        ::tzset();
        // After this block TZ is restored, and tzset is called again so the restored zone takes
        // effect.
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.h << ":" << c.m << ":" << c.s << (c.tunnelUp ? " up" : " down"));
            // quietMoment reads the tunnel's state from the fake SCM under vr::kTunnelService.
            scm.setState(vr::kTunnelService, c.tunnelUp ? State::Running : State::Stopped);
            clock = localAt(c.h, c.m, c.s);
            EXPECT_EQ(vr::quietMoment(d), c.quiet);
        }
    }
    ::tzset();
}

// With the tunnel up the pending installer waits for the night; its digest is checked again on
// the file right before it is started.
TEST_F(UpdateTest, PendingInstallerWaitsForAQuietMomentAndIsCheckedAgain) {
    for (bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "replaced while pending" : "unchanged");
        DataDir fresh;
        Server s;
        serve(s, 43, sha256Hex(installer));
        scm.setState(vr::kTunnelService, State::Running);
        // At 2:00 local time with the tunnel up, the moment is not quiet.
        clock = localAt(2, 0, 0);
        vr::manager m(d);
        vr::OneShot quit;
        std::thread loop([&] { vr::selfUpdate(m, quit); });

        // The file appearing means the installer was downloaded and is now pending.
        bool pending = vrtest::waitFor([&] { return vr::fs::exists(fresh.file("update-43.exe")); });
        int seen = nowCalls;
        // Two more clock reads after that show the loop woke at least twice without starting the
        // installer.
        bool waited = vrtest::waitFor([&] { return nowCalls >= seen + 2; });  // two more wake-ups
        bool early = vr::fs::exists(out.file("installer-args"));
        // The pending file is replaced before the clock moves, so only the check made right before
        // starting can notice.
        if (tampered) vrtest::writeFile(fresh.file("update-43.exe"), "#!/bin/sh\necho replaced\n");
        // 3:00 local time falls inside the quiet window.
        clock = localAt(3, 0, 0);
        bool done = vrtest::waitFor([&] {
            return tampered ? !logText().empty() : vr::fs::exists(out.file("installer-args"));
        });
        quit.fire();
        loop.join();

        ASSERT_TRUE(pending);
        ASSERT_TRUE(waited);
        EXPECT_FALSE(early);
        ASSERT_TRUE(done);
        EXPECT_EQ(s.count("/dl/update.exe"), 1);
        if (tampered) {
            EXPECT_EQ(logText(), vr::text::rfc3339Utc(localAt(3, 0, 0)) + " update-install sha256 mismatch\n");
            EXPECT_FALSE(vr::fs::exists(fresh.file("update-43.exe")));
            EXPECT_FALSE(vr::fs::exists(out.file("installer-args")));
        } else {
            EXPECT_EQ(logText(), vr::text::rfc3339Utc(localAt(3, 0, 0)) + " update-install started update-43.exe\n");
            // setWantOn was never called here, so no resume marker is written.
            EXPECT_FALSE(vr::fs::exists(fresh.file("resume-after-update")));  // the tunnel was not wanted
            ::unlink(out.file("installer-args").c_str());
        }
    }
}

// install is given a file that does not exist: starting fails, the error is logged with the system
// text, and no resume marker is left behind.
TEST_F(UpdateTest, InstallerThatCannotStartIsLoggedAndTheResumeMarkerRemoved) {
    vr::manager m(d);
    m.setWantOn(true);
    std::string missing = data.file("update-43.exe");
    vr::install(m, missing);
    EXPECT_FALSE(vr::fs::exists(data.file("resume-after-update")));
    std::string log = logText();
    // rfind with position 0 works as a starts-with check on the log prefix.
    EXPECT_EQ(log.rfind("2026-10-07T01:36:56Z update-install ", 0), 0u) << log;
    EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
}

// At build 0, selfUpdate returns by itself without any request; ended fires only once it has
// returned.
TEST_F(UpdateTest, NoSelfUpdateAtBuildZero) {
    Server s;
    serve(s, 43, sha256Hex(installer));
    d.buildNumber = 0;
    vr::manager m(d);
    vr::OneShot quit, ended;
    std::thread loop([&] {
        vr::selfUpdate(m, quit);
        ended.fire();
    });
    // Waits up to 20 s for the loop to end before quit is fired.
    bool endedAlone = ended.waitFor(20s);
    quit.fire();
    loop.join();
    EXPECT_TRUE(endedAlone);
    EXPECT_TRUE(s.hits().empty());
}

}  // namespace
