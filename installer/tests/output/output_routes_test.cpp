// The game-folder routes over real HTTP on loopback: the page server, the bridge and the selection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <regex>

#include "builder-shell/internal/host/bridge.h"
#include "builder-shell/internal/host/output_preference.h"
#include "builder-shell/internal/host/output_selection.h"
#include "builder-shell/internal/host/page_server.h"
#include "internal/common/json.h"
#include "internal/common/sha256.h"
#include "support/temp_dir.h"

namespace builder::host {
namespace {

using builder::testing::makeDirs;
using builder::testing::readFile;
using builder::testing::TempDir;
using builder::testing::writeFile;

struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(std::string_view name) const {
        for (const auto &[key, value] : headers) {
            if (strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return value;
        }
        return "<none>";
    }
};

// One request on a connection of its own, written byte for byte as given, so every header (Host, Origin)
// is the test's.
Answer roundTrip(int port, const std::string &raw) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // send may write only part of the buffer, so the loop keeps going from the offset already
    // sent. MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the
    // test process. The loop stops at the first error.
    for (size_t sent = 0; sent < raw.size();) {
        const ssize_t n = send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string text;
    char buffer[65536];
    // Reading ends only when recv returns 0 or an error. The answer is therefore complete only
    // once the server closes the connection, which is why get and post always send "Connection:
    // close".
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);

    Answer answer;
    const size_t headEnd = text.find("\r\n\r\n");
    // If the blank line that ends the head never arrives, the caller gets an Answer with status 0,
    // no headers and an empty body.
    if (headEnd == std::string::npos) return answer;
    std::istringstream head(text.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // The status line looks like "HTTP/1.1 200 OK". "HTTP/1.1 " is nine characters long, so
    // substr(9, 3) gives "200".
    answer.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        // getline splits only on '\n', so each header line still ends in '\r' and that must be
        // removed before the value is taken.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        // The name runs up to the first colon. The value starts at the first non-space after it,
        // so "Cache-Control: no-store" becomes ("Cache-Control", "no-store").
        answer.headers.emplace_back(line.substr(0, colon),
                                    line.substr(line.find_first_not_of(' ', colon + 1)));
    }
    // The body is everything after the four bytes "\r\n\r\n". It is kept exactly as received.
    answer.body = text.substr(headEnd + 4);
    return answer;
}

class OutputRoutesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(root / "apps/Builder.AppImage", "artifact");
        makeDirs(root / "workspace");
        makeDirs(root / "payload");
        selection =
            NewOutputSelection(root / "apps/Builder.AppImage", root / "workspace", {root / "payload", ""});
    }

    // start() connects the selection to the bridge and starts a page server that passes every
    // exchange to Bridge::ServeHTTP. It then takes the parts of server.url that get and post need.
    void start() {
        bridge.SetOutputSelection(selection);
        Result<PageServer> started = StartRenderer([this](Exchange &e) { bridge.ServeHTTP(e); });
        ASSERT_TRUE(started) << started.error().message;
        server = started.value();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(server.url, match,
                                     std::regex(R"(http://(127\.0\.0\.1:(\d+))(/[0-9a-f]{36}/))")));
        host = match[1];
        port = std::stoi(match[2]);
        prefix = match[3];
    }

    void TearDown() override {
        // stop is set only after start() has run, so tests that fail before starting have nothing
        // to stop.
        if (server.stop) server.stop();
    }

    // Paths are written with a leading '/'. substr(1) drops it because the prefix already ends in
    // '/'. The Host header is the server's own host:port.
    Answer get(const std::string &path, const std::string &method = "GET") {
        return roundTrip(port, method + " " + prefix + path.substr(1) + " HTTP/1.1\r\nHost: " + host +
                                   "\r\nConnection: close\r\n\r\n");
    }

    // Content-Length is the exact byte count of the body. extraHeaders must already end each
    // header with "\r\n", because only the blank line that closes the head is added here.
    Answer post(const std::string &path, const std::string &body, const std::string &extraHeaders = "") {
        return roundTrip(port,
                         "POST " + prefix + path.substr(1) + " HTTP/1.1\r\nHost: " + host +
                             "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
    }

    // Turns text into a JSON string literal, with quotes and escapes, so paths can be placed in
    // request bodies and expected answers.
    static std::string quoted(const std::string &text) { return json::compact(json::Value(text)); }

    TempDir root;
    std::shared_ptr<OutputSelection> selection;
    Bridge bridge;
    PageServer server;
    std::string host, prefix;
    int port = 0;
    Context context;
};

// These are the two headers expected on every answer checked here, whether success or error. The
// what argument names the failing case.
void expectGuarded(const Answer &answer, const std::string &what) {
    EXPECT_EQ(answer.header("Cache-Control"), "no-store") << what;
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff") << what;
}

TEST_F(OutputRoutesTest, PageFilesAndStateAreServedWithTheirTypesAndSafetyHeaders) {
    start();
    // Each row holds a path, its exact Content-Type, and a piece of text that must appear in the
    // body. The types are compared whole, so app.js must carry no charset while feedback.js must
    // carry one.
    const std::tuple<const char *, const char *, const char *> files[] = {
        {"/__shell/output/", "text/html; charset=utf-8", "<title>Choose game folder"},
        {"/__shell/output/app.js", "text/javascript", "'review'"},
        {"/__shell/output/feedback.js", "text/javascript; charset=utf-8", "workshopFeedback"},
        {"/__shell/output/feedback.css", "text/css; charset=utf-8", "workshop-feedback"},
    };
    for (const auto &[path, type, excerpt] : files) {
        Answer answer = get(path);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.header("Content-Type"), type) << path;
        EXPECT_NE(answer.body.find(excerpt), std::string::npos) << path;
        expectGuarded(answer, path);
    }

    // A fresh selection reports all four members as empty strings. They come in alphabetical order
    // and the answer ends with a newline.
    Answer state = get("/__shell/output/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.header("Content-Type"), "application/json");
    EXPECT_EQ(state.body, R"({"candidate":"","current":"","next":"","warning":""})"
                          "\n");
    expectGuarded(state, "state");
}

TEST_F(OutputRoutesTest, OtherMethodsAndPathsAnswerNotFound) {
    start();
    // The cases are HEAD on the page, unknown names, PUT on a POST route, and "state/" with a
    // trailing slash. All of them must answer 404, so routes match on method and exact path.
    for (const auto &[method, path] :
         std::vector<std::pair<std::string, std::string>>{{"HEAD", "/__shell/output/"},
                                                          {"GET", "/__shell/output/review"},
                                                          {"GET", "/__shell/output/missing"},
                                                          {"PUT", "/__shell/output/apply"},
                                                          {"GET", "/__shell/output/state/"}}) {
        Answer answer = get(path, method);
        EXPECT_EQ(answer.status, 404) << method << " " << path;
        // The body is not checked for HEAD, because a HEAD answer carries no body.
        if (method != "HEAD") {
            EXPECT_EQ(answer.body, "404 page not found\n") << path;
        }
        EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
        expectGuarded(answer, method + " " + path);
    }
}

TEST_F(OutputRoutesTest, PostsFromAnotherOriginAreRefused) {
    start();
    // The directory is spliced in without quoted(); the temporary path is expected to need no
    // escaping.
    const std::string body = R"({"directory":")" + root / "games/K" + R"("})";
    Answer foreign =
        post("/__shell/output/review", body, "Origin: http://localhost:" + std::to_string(port) + "\r\n");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "invalid origin\n");
    expectGuarded(foreign, "403");
    EXPECT_EQ(post("/__shell/output/review", body, "Origin: https://" + host + "\r\n").status, 403);
    EXPECT_EQ(post("/__shell/output/choose", "", "Origin: null\r\n").status, 403);
    EXPECT_EQ(post("/__shell/output/review", body, "Origin: http://" + host + "\r\n").status, 200);
    EXPECT_EQ(post("/__shell/output/review", body).status, 200);
}

TEST_F(OutputRoutesTest, RequestBodiesAreOneObjectOfKnownMembers) {
    start();
    const std::string directory = quoted(root / "games/K");
    struct Case {
        std::string path;
        std::string body;
        int status;
        std::string error;  // empty: any text
    };
    // Member names match without regard to case, and trailing whitespace is allowed. Unknown or
    // mistyped members, empty or cut-off text, and arrays are refused. A second value or stray
    // bytes after the object give the trailing-data error. "{}" followed by 16383 spaces is 16385
    // bytes, one past the limit. On an unknown path a bad body still gets 400 before the 404, so
    // the body is checked before the route is chosen.
    const Case cases[] = {
        {"/__shell/output/review", R"({"directory":)" + directory + "}", 200, ""},
        {"/__shell/output/review", R"({"DIRECTORY":)" + directory + "} \t\r\n", 200, ""},
        {"/__shell/output/review", R"({"path":"/x"})", 400, ""},
        {"/__shell/output/review", R"({"directory":1})", 400, ""},
        {"/__shell/output/review", "", 400, ""},
        {"/__shell/output/review", "{", 400, ""},
        {"/__shell/output/review", "[]", 400, ""},
        {"/__shell/output/review", "{} {}", 400, "unexpected request data"},
        {"/__shell/output/review", "{}x", 400, "unexpected request data"},
        {"/__shell/output/review", R"({"path":1} {})", 400, ""},  // the object's own fault comes first
        {"/__shell/output/review", "{}" + std::string(16383, ' '), 400, ""},
        {"/__shell/output/review", std::string(8000, '[') + std::string(8000, ']'), 400,
         "json: nesting deeper than 1000 levels in request body"},
        {"/__shell/output/other", "{}", 404, ""},
        {"/__shell/output/other", "{} {}", 400, "unexpected request data"},
        {"/__shell/output/other", R"({"x":1})", 400, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + c.body.substr(0, 40));
        Answer answer = post(c.path, c.body);
        EXPECT_EQ(answer.status, c.status);
        expectGuarded(answer, c.body);
        // Every 400 here is a JSON object with exactly one member, "error". When no exact text is
        // expected, the error must be non-empty and must not be the trailing-data message. This
        // shows that faults inside the object are reported as such.
        if (c.status == 400) {
            EXPECT_EQ(answer.header("Content-Type"), "application/json");
            Result<json::Value> value = json::parse(answer.body);
            ASSERT_TRUE(value) << answer.body;
            ASSERT_EQ(value->size(), 1u);
            const std::string error = value.value()["error"].get<std::string>();
            if (c.error.empty()) {
                EXPECT_FALSE(error.empty());
                EXPECT_NE(error, "unexpected request data");
            } else {
                EXPECT_EQ(error, c.error);
            }
        }
    }
    // Exactly at the limit is read; one byte more is not.
    EXPECT_EQ(post("/__shell/output/review",
                   R"({"directory":)" + directory + "}" + std::string(16384 - 14 - directory.size(), ' '))
                  .status,
              200);
    // Each body is 14 bytes of object syntax, plus the quoted directory, plus padding. The first
    // therefore totals 16384 bytes and this one 16385.
    EXPECT_EQ(post("/__shell/output/review",
                   R"({"directory":)" + directory + "}" + std::string(16385 - 14 - directory.size(), ' '))
                  .status,
              400);
}

TEST_F(OutputRoutesTest, ReviewAnswersTheReviewWithItsMembersInOrder) {
    start();
    // games/K does not exist yet, so the review reports existing and game as false and entries as
    // null. The expected revision is the hex of sha256Of applied to the folder path with a newline
    // appended.
    Answer missing = post("/__shell/output/review", R"({"directory":)" + quoted(root / "games/K") + "}");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, R"({"directory":)" + quoted(root / "games/K") + R"(,"revision":")" +
                                toHex(sha256Of(root / "games/K\n")) +
                                R"(","existing":false,"game":false,"entries":null})"
                                "\n");

    // The seed file alone makes the folder count as an existing game, and entries lists the
    // folder's contents.
    writeFile(root / "games/K/.kelvarond-seed.json", "{}");
    Answer game = post("/__shell/output/review", R"({"directory":)" + quoted(root / "games/K") + "}");
    EXPECT_NE(game.body.find(R"("existing":true,"game":true,"entries":[".kelvarond-seed.json"]})"),
              std::string::npos)
        << game.body;

    // A crafted path to a new folder that the system would cut at its NUL byte, just after a name that the
    // rules refuse.
    for (const std::string &directory : {std::string("relative"), root / "games/Game.app\\u0000"}) {
        Answer refused = post("/__shell/output/review", R"({"directory":")" + directory + R"("})");
        EXPECT_EQ(refused.status, 400) << directory;
        EXPECT_EQ(refused.body,
                  "{\"error\":\"Enter the full path to your game folder, or use Choose folder\u2026.\"}\n")
            << directory;
    }
}

// The review's revision, for the apply that follows it.
std::string revisionOf(const Answer &answer) {
    // If the body is not JSON, the result is an empty string, and the apply that follows sends an
    // empty revision.
    Result<json::Value> value = json::parse(answer.body);
    return value ? value.value()["revision"].get<std::string>() : std::string();
}

TEST_F(OutputRoutesTest, ApplyNeedsTheLatestReviewOfAnUnchangedFolder) {
    start();
    const std::string folder = root / "games/K";
    // confirm is always sent, as false unless asked for.
    const auto apply = [&](const std::string &revision, bool confirm = false) {
        return post("/__shell/output/apply",
                    R"({"revision":")" + revision + R"(","confirm":)" + (confirm ? "true" : "false") + "}");
    };
    // Gives "<status> <error>" so that one comparison checks both. It expects a JSON body and will
    // throw on anything else.
    const auto errorOf = [](const Answer &answer) {
        return std::to_string(answer.status) + " " +
               json::parse(answer.body).value()["error"].get<std::string>();
    };
    const std::string again = "409 review the destination again before continuing";

    // With no review, or after a refused review, there is no revision to match.
    EXPECT_EQ(errorOf(apply("")), again);
    EXPECT_EQ(post("/__shell/output/review", R"({"directory":"relative"})").status, 400);
    EXPECT_EQ(errorOf(apply("")), again);

    writeFile(folder + "/notes.txt", "x");
    const std::string revision =
        revisionOf(post("/__shell/output/review", R"({"directory":)" + quoted(folder) + "}"));
    // A revision that is not the one from the latest review is refused the same way.
    EXPECT_EQ(errorOf(apply(std::string(64, '0'))), again);
    // The revision matches, but the folder already holds notes.txt, so applying needs confirm.
    EXPECT_EQ(errorOf(apply(revision)), "400 confirm updating this non-empty game folder");

    // Adding a file after the review changes the folder. The apply is refused, and the review is
    // used up: the next apply is told to review again, and the selection still waits for a choice.
    writeFile(folder + "/more.txt", "x");
    EXPECT_EQ(errorOf(apply(revision, true)), "409 the destination changed; review it again");
    EXPECT_EQ(errorOf(apply(revision, true)), again);
    EXPECT_TRUE(selection->NeedsChoice());
}

TEST_F(OutputRoutesTest, ApplyWhileAwaitingAChoiceHandsTheFolderToTheWorker) {
    start();
    // With no folder option and no saved preference, Initial blocks until a folder is applied. It
    // therefore runs on its own thread.
    auto initial = std::async(std::launch::async, [&] { return selection->Initial(context, ""); });
    // The start-up status sends the pages here while the worker waits, and no longer once it has a folder.
    EXPECT_EQ(get("/__shell/status").body.rfind(R"({"chooseOutput":true,)", 0), 0u);
    // A non-empty folder with confirmation: saved without the create mark.
    const std::string folder = root / "games/K";
    // A non-empty folder, so the apply below must confirm.
    writeFile(folder + "/notes.txt", "x");
    const std::string revision =
        revisionOf(post("/__shell/output/review", R"({"directory":)" + quoted(folder) + "}"));
    // The worker is waiting in Initial, so the folder takes effect now and no restart is needed.
    Answer applied = post("/__shell/output/apply", R"({"revision":")" + revision + R"(","confirm":true})");
    EXPECT_EQ(applied.status, 200);
    EXPECT_EQ(applied.body, R"({"directory":)" + quoted(folder) +
                                R"(,"restartRequired":false})"
                                "\n");
    Result<std::string> chosen = initial.get();
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen.value(), folder);
    EXPECT_FALSE(selection->NeedsChoice());
    // The path is outside the artifact's folder, so it is saved as an absolute path with
    // relativeToBuilder false.
    EXPECT_EQ(readFile(root / "workspace/game-output.json"),
              "{\n  \"schema\": 1,\n  \"path\": \"" + folder + "\",\n  \"relativeToBuilder\": false\n}");
    EXPECT_EQ(get("/__shell/status").body.rfind(R"({"chooseOutput":false,)", 0), 0u);

    // A second apply while the folder is settled: saved for the next launch only, with the create mark.
    const std::string next = root / "apps/KelvarondRecomp";
    // This folder sits beside the artifact, so it is saved relative to the Builder, under its bare
    // name.
    const std::string nextRevision =
        revisionOf(post("/__shell/output/review", R"({"directory":)" + quoted(next) + "}"));
    // No confirm is sent. The folder does not exist yet, so it has nothing to overwrite.
    Answer later = post("/__shell/output/apply", R"({"revision":")" + nextRevision + R"("})");
    EXPECT_EQ(later.body, R"({"directory":)" + quoted(next) +
                              R"(,"restartRequired":true})"
                              "\n");
    // current stays the running folder. The new choice appears only as next and candidate, and
    // nothing is left pending.
    const OutputSelection::Snapshot state = selection->snapshot();
    EXPECT_EQ(state.current, folder);
    EXPECT_EQ(state.next, next);
    EXPECT_EQ(state.candidate, next);
    EXPECT_FALSE(state.hasPending);
    const std::string savedNext =
        "{\n  \"schema\": 1,\n  \"path\": \"KelvarondRecomp\",\n  \"relativeToBuilder\": true,\n"
        "  \"createOnNextLaunch\": true\n}";
    EXPECT_EQ(readFile(root / "workspace/game-output.json"), savedNext);
    EXPECT_EQ(get("/__shell/output/state").body, R"({"candidate":)" + quoted(next) + R"(,"current":)" +
                                                     quoted(folder) + R"(,"next":)" + quoted(next) +
                                                     R"(,"warning":""})"
                                                     "\n");

    // Nothing was sent to the worker for it.
    Context shortWait;
    // Wait stays blocked for 50 ms and then ends only through the cancellation, which shows that
    // no folder was handed over.
    auto waiter = std::async(std::launch::async, [&] { return selection->Wait(shortWait); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    shortWait.cancel();
    EXPECT_FALSE(waiter.get());

    // The backend started with the settled folder meanwhile: the newer choice stays saved.
    EXPECT_TRUE(selection->Started());
    // Started after a settled folder does not overwrite the newer next-launch preference.
    EXPECT_EQ(readFile(root / "workspace/game-output.json"), savedNext);
}

TEST_F(OutputRoutesTest, FolderWhosePathIsNotUtf8ServesThisLaunchButIsNeverSaved) {
    start();
    // The player names a link; its physical folder has a name that is not UTF-8.
    const std::string folder = root / "games/Spiele-\xff";
    makeDirs(folder);
    // The player names the link games/Link, whose own path is valid UTF-8.
    builder::testing::makeSymlink(folder, root / "games/Link");
    auto initial = std::async(std::launch::async, [&] { return selection->Initial(context, ""); });
    const std::string revision =
        revisionOf(post("/__shell/output/review", R"({"directory":)" + quoted(root / "games/Link") + "}"));
    ASSERT_FALSE(revision.empty());
    EXPECT_EQ(post("/__shell/output/apply", R"({"revision":")" + revision + R"("})").status, 200);
    Result<std::string> chosen = initial.get();
    ASSERT_TRUE(chosen) << chosen.error().message;
    // Initial returns the physical folder the link resolves to, not the link.
    EXPECT_EQ(chosen.value(), folder);
    EXPECT_FALSE(builder::testing::exists(root / "workspace/game-output.json"));

    // After the start no preference is written either, and a choice for the next launch only is refused.
    Status started = selection->Started();
    // Started reports kUnsavableFolder and writes no file.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, kUnsavableFolder);
    EXPECT_FALSE(builder::testing::exists(root / "workspace/game-output.json"));
    const std::string again =
        revisionOf(post("/__shell/output/review", R"({"directory":)" + quoted(root / "games/Link") + "}"));
    // A choice that only takes effect at the next launch would have to be saved, so it is refused
    // with the same error.
    Answer later = post("/__shell/output/apply", R"({"revision":")" + again + R"("})");
    EXPECT_EQ(later.status, 400);
    EXPECT_EQ(json::parse(later.body).value()["error"], kUnsavableFolder);
    EXPECT_FALSE(builder::testing::exists(root / "workspace/game-output.json"));
}

TEST_F(OutputRoutesTest, FailedSaveChangesNothingInTheSelection) {
    start();
    // A folder sits where the preference file belongs, so saving fails.
    makeDirs(root / "workspace/game-output.json");
    const std::string folder = root / "games/New";
    const std::string revision =
        revisionOf(post("/__shell/output/review", R"({"directory":)" + quoted(folder) + "}"));
    // A missing folder needs no confirm. The 400 comes from the failed save.
    Answer applied = post("/__shell/output/apply", R"({"revision":")" + revision + R"("})");
    EXPECT_EQ(applied.status, 400);
    EXPECT_EQ(applied.body, R"({"error":"game-folder preference must be a regular file"})"
                            "\n");
    // Nothing becomes current or next, and the reviewed choice is still pending.
    const OutputSelection::Snapshot state = selection->snapshot();
    EXPECT_EQ(state.current, "");
    EXPECT_EQ(state.next, "");
    EXPECT_TRUE(state.hasPending);
}

TEST_F(OutputRoutesTest, ChooseReleasesTheSelectionWhileTheDialogIsOpen) {
    // The latch tells the test the dialog has opened. The chooser then blocks on the shared future
    // until the test supplies the answer.
    std::latch opened(1);
    std::promise<Result<std::string>> answer;
    std::shared_future<Result<std::string>> answered = answer.get_future().share();
    selection->SetChooser([&]() -> Result<std::string> {
        opened.count_down();
        return answered.get();
    });
    start();

    // The first choose runs in the background. Waiting on the latch ensures the second choose
    // overlaps an open dialog.
    auto first = std::async(std::launch::async, [&] { return post("/__shell/output/choose", ""); });
    opened.wait();
    Answer second = post("/__shell/output/choose", "");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, R"({"error":"a folder chooser is already open"})"
                           "\n");
    // The state and review routes keep working while the dialog is open.
    EXPECT_EQ(get("/__shell/output/state").status, 200);
    EXPECT_EQ(post("/__shell/output/review", R"({"directory":)" + quoted(root / "games/K") + "}").status,
              200);
    // Answering the dialog lets the first request finish.
    answer.set_value(std::string(root / "games/Picked"));
    Answer chosen = first.get();
    EXPECT_EQ(chosen.status, 200);
    // The answer carries only the picked directory, with no revision.
    EXPECT_EQ(chosen.body, R"({"directory":)" + quoted(root / "games/Picked") + "}\n");
    expectGuarded(chosen, "choose");
    // The answer is not reviewed and changes nothing.
    EXPECT_EQ(selection->snapshot().candidate, "");
    EXPECT_TRUE(selection->snapshot().hasPending);
}

TEST_F(OutputRoutesTest, ChooseAnswersCancelAndFailureOfTheDialog) {
    // The answers are used in order, one per choose. An empty string means the dialog was
    // cancelled, giving 200 with an empty directory. An Error becomes a 400 with its message.
    std::vector<Result<std::string>> answers{std::string(), Error{"no display"}};
    size_t next = 0;
    selection->SetChooser([&]() { return answers[next++]; });
    start();
    Answer cancelled = post("/__shell/output/choose", "");
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_EQ(cancelled.body, "{\"directory\":\"\"}\n");
    Answer failed = post("/__shell/output/choose", "");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, "{\"error\":\"no display\"}\n");
}

TEST_F(OutputRoutesTest, ChooseWithoutADialogAsksForAPath) {
    start();
    // No chooser was installed in this test, so choose reports that a path must be typed. A "{}"
    // body is accepted here just like an empty one.
    Answer answer = post("/__shell/output/choose", "{}");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "{\"error\":\"folder chooser unavailable; enter an absolute path\"}\n");
}

}  // namespace
}  // namespace builder::host
