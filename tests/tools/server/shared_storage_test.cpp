// Replicas sharing one Redis (--shared-storage): a file uploaded to one is
// downloaded from the other, one request limit and one set of keys hold for
// both, and a Redis that goes away costs 503s, never a half-kept file, until
// it comes back by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "redis_process.h"
#include "running_server.h"
#include "server/command_line.h"
#include "server/keys_command.h"
#include "server/shared/shared_access.h"
#include "server/shared/shared_file_store.h"

namespace {

using namespace std::chrono_literals;
using nllb::server::parse_storage_url;
using nllb::server::ServerSettings;
using nllb::server::SharedStorage;
using nllb::testing::RedisProcess;
using nllb::testing::RunningServer;
using nlohmann::json;

// Settings for one server of a group: servers built from the same Redis share everything kept
// there. The change is applied last, so it can override what is set here, and it is a plain
// function pointer, so only a lambda without captures fits. The short watch interval lets a lost
// or returned Redis be noticed well within the time the tests wait.
ServerSettings replica(const RedisProcess& redis, void (*change)(ServerSettings&) = nullptr) {
    ServerSettings settings;
    settings.shared_storage = parse_storage_url(redis.url());
    settings.storage_timeouts.watch_interval = 100ms;
    if (change) change(settings);
    return settings;
}

// The fixed file name matters to callers: "notes.txt" translated to French is offered for download
// as "notes_fr.txt". An empty key leaves the field out instead of sending it empty.
httplib::Result upload(const RunningServer& server, const std::string& text,
                       const std::string& key = "") {
    httplib::MultipartFormDataItems items{{"source", "en", "", ""}, {"target", "fr", "", ""}};
    if (!key.empty()) items.push_back({"api_key", key, "", ""});
    items.push_back({"file", text, "notes.txt", "text/plain"});
    return server.client().Post("/translate_file", items);
}

// Needs a successful upload's answer, since parsing throws without the link. Dropping the address
// in front of the path lets a test ask either replica for the same file.
std::string download_path(const httplib::Result& answer) {
    const std::string url = json::parse(answer->body).at("translatedFileUrl");
    return url.substr(url.find("/download_file/"));
}

// Gives the HTTP status, or -1 if no answer came, so a lost connection fails a comparison with a
// status instead of crashing the test.
int translate(const RunningServer& server, const std::string& key = "") {
    httplib::Params params{{"q", "Hello."}, {"source", "en"}, {"target", "fr"}};
    if (!key.empty()) params.emplace("api_key", key);
    const auto answer = server.client().Post("/translate", params);
    return answer ? answer->status : -1;
}

// Tries a hundred times with 50 ms between, about 5 seconds plus the time the condition itself
// takes, and once more at the end.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 100; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

TEST(StorageUrl, IsParsedOrRefusedWithItsReason) {
    // The password starts after the first colon and runs up to the @, so it may hold a colon
    // itself. It is kept as written: "%40" is not turned into "@".
    const auto address = parse_storage_url("redis://:p%40ss:w@redis.internal:6380/3");
    EXPECT_EQ(address.host, "redis.internal");
    EXPECT_EQ(address.port, 6380);
    EXPECT_EQ(address.database, 3);
    EXPECT_EQ(address.password, "p%40ss:w");
    // The description is meant for messages, so the password is masked while the host, port and
    // database stay readable.
    EXPECT_EQ(describe(address), "redis://:***@redis.internal:6380/3");
    // The brackets only separate an IPv6 address from its port and are not part of the host.
    EXPECT_EQ(parse_storage_url("redis://[::1]:7000").host, "::1");
    EXPECT_EQ(parse_storage_url("redis://localhost").port, 6379);
    // Each reason is a part of the error text, enough to show that the address was refused for the
    // expected fault and not for another one. The database row marks the edge: 16 is already
    // refused.
    const struct {
        const char* url;
        const char* reason;
    } refused[] = {
        {"rediss://h:1", "redis://"},     {"http://h:1", "redis://"},
        {"redis://:6379", "no host"},     {"redis://h:0", "port"},
        {"redis://h:99999", "port"},      {"redis://h:1/16", "database"},
        {"redis://h:1/0/x", "database"},  {"redis://user:pw@h:1", "colon"},
        {"redis://::1:6379", "brackets"}, {"redis://[::1:6379", "]"},
    };
    for (const auto& c : refused) {
        try {
            parse_storage_url(c.url);
            // Reached only if the address was accepted. It records the failure without ending the
            // loop, so the other addresses are still tried.
            ADD_FAILURE() << c.url;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.url << ": " << error.what();
        }
    }
}

TEST(SharedStorage, AFileUploadedToOneReplicaIsDownloadedFromTheOther) {
    // Redis is declared before the servers, so it is destroyed after them and is there for as long
    // as they run.
    RedisProcess redis;
    RunningServer first(replica(redis));
    RunningServer second(replica(redis));
    EXPECT_EQ(first.api().file_folder(), "");  // nothing on this machine's disk
    for (int i = 0; i < 3; ++i) {
        const std::string text = "The cat sleeps number " + std::to_string(i) + ".";
        // Even rounds upload to the first replica and odd ones to the second, so sharing is
        // checked in both directions.
        const auto answer = upload(i % 2 ? second : first, text);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        const std::string path = download_path(answer);
        const auto here = (i % 2 ? second : first).client().Get(path);
        const auto there = (i % 2 ? first : second).client().Get(path);
        ASSERT_TRUE(here && there);
        EXPECT_EQ(there->status, 200);
        EXPECT_EQ(there->body, here->body);
        EXPECT_EQ(there->get_header_value("Content-Disposition"),
                  "attachment; filename=\"notes_fr.txt\"");
        // Another name on the same id, or the id alone, finds nothing.
        const std::string id_and_dot = path.substr(0, path.find('.') + 1);
        // For a path ending in "ID.notes_fr.txt" the guesses end in "ID.other_fr.txt", "ID." and
        // "ID.notes_fr.txtx". All must give 404, so the name works as part of what a caller has to
        // know.
        for (const std::string guess : {id_and_dot + "other_fr.txt", id_and_dot, path + "x"})
            EXPECT_EQ(second.client().Get(guess)->status, 404) << guess;
    }
}

TEST(SharedStorage, OneRequestLimitHoldsAcrossReplicasAndOutlivesThem) {
    RedisProcess redis;
    const auto limited = [](ServerSettings& s) { s.req_limit = 4; };
    {
        // The three requests of this block stay below the limit of 4. Both servers are gone at its
        // end, so the count can live on only in Redis.
        RunningServer first(replica(redis, limited));
        RunningServer second(replica(redis, limited));
        EXPECT_EQ(translate(first), 200);
        EXPECT_EQ(translate(second), 200);
        EXPECT_EQ(translate(first), 200);
    }
    // A restarted replica does not reset the minute.
    RunningServer restarted(replica(redis, limited));
    // This is the fourth request and the last one allowed, and the next is the fifth. Counted per
    // replica, no server would have reached 4, and the fifth would have passed.
    EXPECT_EQ(translate(restarted), 200);
    EXPECT_EQ(translate(restarted), 429);
}

TEST(SharedStorage, KeysAddedOrRemovedAnywhereCountEverywhere) {
    RedisProcess redis;
    const auto keyed = [](ServerSettings& s) { s.api_keys = {"file-key"}; };
    RunningServer first(replica(redis, keyed));
    RunningServer second(replica(redis, keyed));
    EXPECT_EQ(translate(first, "file-key"), 200);
    // The key is refused before it is added, which shows that the later success comes from the add
    // command.
    EXPECT_EQ(translate(second, "new key\r\nSET x y"), 403);

    std::istringstream none;
    std::ostringstream listed;
    // Runs the keys command inside the test against the same Redis. The arguments are taken by
    // value because the storage option is appended to them, and all output gathers in one stream.
    const auto keys = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--shared-storage", redis.url()});
        return nllb::server::run_keys_command(args, none, listed);
    };
    // Redis' own syntax in a key is only bytes of the key.
    EXPECT_EQ(keys({"add", "new key\r\nSET x y"}), 0);
    // Neither server was restarted, so a key added from outside has to take effect on one that is
    // already running.
    EXPECT_EQ(translate(second, "new key\r\nSET x y"), 200);
    EXPECT_EQ(keys({"remove", "file-key"}), 0);
    EXPECT_EQ(translate(first, "file-key"), 403);
    EXPECT_EQ(translate(second, "file-key"), 403);
    EXPECT_EQ(keys({"list"}), 0);
    // The stream is shared by all the commands so far, so an exact match also shows that adding
    // and removing wrote nothing to it.
    EXPECT_EQ(listed.str(), "new key\r\nSET x y\n");

    // A replica started again with the old file does not bring the key back.
    RunningServer restarted(replica(redis, keyed));
    // The settings still name the key, yet the removal recorded in Redis wins over them.
    EXPECT_EQ(translate(restarted, "file-key"), 403);
    // With no key among the arguments, the command reads keys from its input. The spaces around
    // the key and the empty line are dropped, as the accepted request below shows.
    std::istringstream from_input("  file-key \n\n");
    EXPECT_EQ(nllb::server::run_keys_command({"add", "--shared-storage", redis.url()}, from_input,
                                             listed),
              0);
    EXPECT_EQ(translate(restarted, "file-key"), 200);
    // Wrong use is thrown as an exception instead of returned as a status: first an unknown
    // action, then a missing storage address.
    EXPECT_THROW(keys({"rename"}), nllb::server::UsageError);
    EXPECT_THROW(nllb::server::run_keys_command({"list"}, none, listed), nllb::server::UsageError);
}

TEST(SharedStorage, AnUnreachableRedisGives503UntilItComesBack) {
    RedisProcess redis;
    // The request count is kept in Redis, so with a limit set /translate depends on the storage
    // just as an upload does.
    RunningServer server(replica(redis, [](ServerSettings& s) { s.req_limit = 100; }));
    // The server must be seen healthy first, so that the 503 awaited below is a change caused by
    // stopping Redis.
    ASSERT_TRUE(eventually([&] { return server.client().Get("/health")->status == 200; }));
    redis.stop();
    ASSERT_TRUE(eventually([&] { return server.client().Get("/health")->status == 503; }));
    EXPECT_EQ(server.client().Get("/health")->body, R"({"status":"storage unavailable"})");
    // Both requests are made while the list is built, before the loop body runs for the first
    // time.
    for (const auto& answer :
         {upload(server, "Hello."),
          server.client().Post(
              "/translate",
              httplib::Params{{"q", "Hello."}, {"source", "en"}, {"target", "fr"}})}) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503) << answer->body;
        EXPECT_EQ(answer->get_header_value("Retry-After"), "1");
        EXPECT_NE(answer->body.find("shared storage"), std::string::npos);
    }
    // The id was never given out, but without the storage the server cannot tell that, so it must
    // answer 503 and not 404.
    EXPECT_EQ(
        server.client().Get("/download_file/0123456789abcdef0123456789abcdef.a_fr.txt")->status,
        503);
    // Requests that need no storage go on.
    EXPECT_EQ(server.client().Get("/languages")->status, 200);

    // The same server object goes on, so it has to find its way back to Redis without a restart.
    redis.start();
    ASSERT_TRUE(eventually([&] { return server.client().Get("/health")->status == 200; }));
    const auto answer = upload(server, "Hello.");
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(server.client().Get(download_path(answer))->status, 200);
}

// The shared store's own rules: a password, its limits counted over every
// replica, a connection lost mid-upload that leaves no file.
TEST(SharedFileStore, CountsEveryReplicasFilesAndKeepsNothingHalfWritten) {
    RedisProcess redis("s3cret pass");
    auto address = parse_storage_url(redis.url());
    {
        // The two failures differ. Without a password the connection opens and Redis answers the
        // command with an error, while a wrong password fails the login, so the storage counts as
        // unavailable.
        SharedStorage without(address);
        EXPECT_THROW(without.command({"PING"}), nllb::server::StorageError);
        address.password = "guess";
        SharedStorage wrong(address);
        EXPECT_THROW(wrong.command({"PING"}), nllb::server::StorageUnavailable);
        EXPECT_FALSE(wrong.reachable());
    }
    address.password = "s3cret pass";
    SharedStorage storage(address);
    nllb::server::FileStoreLimits limits;
    // Two files and three chunks of bytes are small enough to reach both limits with a few
    // uploads.
    limits.most_files = 2;
    limits.most_bytes = 3 * nllb::server::SharedFileStore::chunk_bytes;
    nllb::server::SharedFileStore one(storage, 1min, limits);
    // Two stores over one storage stand for two replicas: what one puts, the other must find and
    // count.
    nllb::server::SharedFileStore other(storage, 1min, limits);

    // Two full chunks and 5 bytes need a third, partial chunk, so this checks the splitting, the
    // joining and the short end.
    const std::string big(nllb::server::SharedFileStore::chunk_bytes * 2 + 5, 'x');
    const auto found = other.get(one.put("big.txt", big));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes, big);
    const auto empty = one.get(other.put("empty.txt", ""));
    // A file without bytes must still be found as a file and not be mistaken for a missing one.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bytes, "");
    EXPECT_EQ(empty->download_name, "empty.txt");

    // Two files are kept by the two stores together: a third waits for the
    // oldest to expire; one larger than the whole store is refused for good.
    const auto keys_before = storage.command({"DBSIZE"}).integer;
    // The third file adds just 3 bytes to the two chunks and 5 bytes already kept, so the limit on
    // the number of files refuses it, not the limit on bytes.
    try {
        one.put("third.txt", "abc");
        ADD_FAILURE() << "a third file was kept";
    } catch (const nllb::server::StoreRefusal& refusal) {
        ASSERT_TRUE(refusal.retry_after());
        // Files are kept for one minute, so the oldest has a little under 60 seconds left. The
        // bound of 50 allows for up to ten seconds spent since it was stored.
        EXPECT_GE(refusal.retry_after()->count(), 50);
    }
    try {
        other.put("huge.txt", std::string(limits.most_bytes + 1, 'y'));
        ADD_FAILURE() << "a file larger than the store was kept";
    } catch (const nllb::server::StoreRefusal& refusal) {
        // No waiting time is given, because a file one byte over the whole limit would not fit
        // even in an empty store.
        EXPECT_FALSE(refusal.retry_after());
    }
    // The number of keys is what it was before both refusals, so neither left a part of its file
    // behind.
    EXPECT_EQ(storage.command({"DBSIZE"}).integer, keys_before);
}

}  // namespace
