// fetch_model against a loopback server holding a zip of the tiny fixture
// model: what the window opens appears whole or not at all, whatever the
// server, the network, the disk or the archive does.
#include "get_model/model_fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "api/translator.h"
#include "get_model/fetch_error.h"
#include "get_model/http_download.h"
#include "loopback_server.h"
#include "model_files.h"
#include "temp_dir.h"
#include "test_archives.h"

namespace nllb::get_model {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::tiny_nllb;
using testing::LoopbackServer;
using testing::read_file_bytes;
using testing::ServedFile;
using testing::TempDir;
using testing::zip_bytes;

// Runs fetch_model into a temporary folder and checks both the files left there and the requests
// that reached the server. The FetchModel fixture serves a good archive and a good SentencePiece
// file; a test then replaces one of them, or prepares the folder, before it calls fetch(). That
// call returns the error text and keeps the printed messages for later checks. Successful runs end
// in expect_model_in_place(), which also translates with the result. Failing runs are rows of one
// parameterised test, each with a step that arranges the fault and, where needed, its own check.
const std::string archive_url_path(model_files::model_archive_path);
const std::string spm_path(model_files::spm_path);
// The last component of the URL path is the local file name; an incomplete download has the same
// name with ".part" added.
const std::string archive_name = fs::path(archive_url_path).filename().string();
// Prefixed directly to entry names, so the trailing slash is needed.
const std::string archive_folder = "nllb-200_600M_int8_ct2/";

class FetchModel : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so archive and spm are already filled
    // although they are declared after server.
    FetchModel() {
        server.serve(archive_url_path, ServedFile(archive));
        server.serve(spm_path, ServedFile(spm));
    }

    // Runs a fetch into dir; returns its error message, "" on success.
    std::string fetch(const std::string& host = "") {
        // Collects what the run prints. Only FetchError becomes a returned message; another
        // exception type leaves this function and fails the test.
        std::FILE* stream = std::tmpfile();
        std::string error;
        try {
            fetch_model({dir.path(), host.empty() ? server.url() : host}, stream, false);
        } catch (const FetchError& failure) {
            error = failure.what();
        }
        std::rewind(stream);
        // Emptied on each call, so messages holds the text of the latest run only. The test of a
        // second run relies on this when it expects no licence notice.
        messages.clear();
        for (int c; (c = std::fgetc(stream)) != EOF;) messages += static_cast<char>(c);
        std::fclose(stream);
        return error;
    }

    fs::path model_dir() const { return dir / std::string(model_files::model_directory_name); }
    fs::path spm_file() const { return dir / std::string(model_files::spm_file_name); }

    // Names directly inside the folder, without descending. A set makes the comparison independent
    // of the order in which the directory is read.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
        return names;
    }

    // What the window checks before it opens the files, then the files opened
    // and used by the library as the window would.
    void expect_model_in_place() const {
        // A failed ASSERT returns from this function only, not from the test that called it. It
        // keeps the reads and the translator below from working on absent files.
        ASSERT_TRUE(fs::is_directory(model_dir()));
        ASSERT_TRUE(fs::is_regular_file(spm_file()));
        for (const char* name : {"config.json", "model.bin", "shared_vocabulary.json"})
            EXPECT_EQ(read_file_bytes(model_dir() / name), read_file_bytes(tiny_nllb / "model-int8" / name)) << name;
        EXPECT_EQ(read_file_bytes(spm_file()), spm);
        const Translator translator(model_dir(), spm_file());
        // The reference engine's answer for this model, input and beam size 4.
        EXPECT_EQ(translator.translate("Hello world!", "eng_Latn", "fra_Latn"), "v");
    }

    LoopbackServer server;
    TempDir dir;
    // Built once for each test object. The failure cases cannot reach this member, so they build
    // their own archives from the same entries.
    const std::string archive = zip_bytes(testing::model_entries(archive_folder));
    const std::string spm = read_file_bytes(tiny_nllb / "spm.model");
    std::string messages;
};

TEST_F(FetchModel, AFreshFolderGetsWhatTheWindowOpensAndASecondRunFetchesNothing) {
    ASSERT_EQ(fetch(), "");
    expect_model_in_place();
    // The archive is gone once unpacked; nothing else is left behind.
    EXPECT_EQ(listing(), (std::set<std::string>{std::string(model_files::model_directory_name),
                                                std::string(model_files::spm_file_name)}));
    EXPECT_NE(messages.find(std::string(licence_notice)), std::string::npos) << messages;

    // Empties the request log, so the comparison below covers the second run alone.
    server.forget_requests();
    ASSERT_EQ(fetch(), "");
    EXPECT_EQ(server.requests(), std::vector<std::string>{});
    EXPECT_EQ(messages.find(std::string(licence_notice)), std::string::npos) << messages;
    expect_model_in_place();
}

TEST_F(FetchModel, ACutTransferContinuesWhereItStopped) {
    // The server sends bytes 0 to cut - 1 and then drops the connection. With an archive of 1000
    // bytes, 500 stay in the part file and the next run must ask for "bytes=500-".
    const std::size_t cut = archive.size() / 2;
    ServedFile cut_file(archive);
    cut_file.cut_at = cut;
    server.serve(archive_url_path, cut_file);
    const std::string error = fetch();
    EXPECT_NE(error.find("run again to resume"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(model_dir()));
    EXPECT_EQ(fs::file_size(dir / (archive_name + ".part")), cut);
    EXPECT_TRUE(fs::is_regular_file(spm_file()));  // complete before the archive was started

    server.serve(archive_url_path, ServedFile(archive));
    server.forget_requests();
    ASSERT_EQ(fetch(), "");
    // Exactly one request: the SentencePiece file is already complete and is not asked for again,
    // and the range starts at the size of the part file.
    EXPECT_EQ(server.requests(), std::vector<std::string>{archive_url_path + " bytes=" + std::to_string(cut) + "-"});
    expect_model_in_place();
}

TEST_F(FetchModel, AServerWithoutRangesStartsTheCutFileOver) {
    // The first run has to fail and leave a third of the archive behind, otherwise the second run
    // would have nothing to resume.
    ServedFile cut_file(archive);
    cut_file.cut_at = archive.size() / 3;
    server.serve(archive_url_path, cut_file);
    ASSERT_NE(fetch(), "");
    ServedFile whole(archive);
    // This server answers a range request with the whole file from byte 0. Appending that to the
    // third already on disk would give a broken archive, which the final check would expose.
    whole.ranges = false;
    server.serve(archive_url_path, whole);
    ASSERT_EQ(fetch(), "");
    expect_model_in_place();
}

TEST_F(FetchModel, AFileOfNoAnnouncedSizeIsCutAtItsCap) {
    // 100000 bytes against a cap of 1000. The server writes up to 65536 bytes at a time, so its
    // first write already exceeds the cap.
    ServedFile endless(std::string(100000, 'x'));
    endless.ranges = false;  // sent in chunks: no size announced
    server.serve("/big", endless);
    std::FILE* stream = std::tmpfile();
    tools::ProgressWriter progress(stream, false, tools::download_progress());
    const fs::path target = dir / "big";
    try {
        // Calls the download step directly, since the cap is an argument here. The line after it
        // is reached only if nothing was thrown.
        download_file(server.url() + "/big", target, progress, 1000);
        ADD_FAILURE() << "accepted";
    } catch (const FetchError& error) {
        EXPECT_NE(std::string(error.what()).find("larger than the 1000 bytes"), std::string::npos) << error.what();
    }
    std::fclose(stream);
    EXPECT_FALSE(fs::exists(target));
    const fs::path part = partial_path(target);
    // Either outcome is accepted, a removed part file or one kept within the cap; what matters is
    // that no more than 1000 bytes stay on disk.
    EXPECT_TRUE(!fs::exists(part) || fs::file_size(part) <= 1000);
}

TEST_F(FetchModel, APlainHttpHostIsReportedAsUnauthenticated) {
    // Plain http brings a warning, not a refusal: the run still succeeds.
    ASSERT_EQ(fetch(), "");  // the loopback server speaks plain http
    EXPECT_NE(messages.find("is plain http: the download is not authenticated"), std::string::npos) << messages;
}

// A run that fails: the error names the fault, and the window's folder holds
// no model directory (or only what was there before), no unpacking folder and
// no refused archive.
struct FailureCase {
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // characters GoogleTest allows there, such as letters and digits.
    std::string name;
    std::string message;  // a part of the error message
    // Prepares the server, the folder or the host before the run.
    std::function<void(LoopbackServer&, const fs::path& dir, std::string& host)> arrange;
    // Checks particular to the case, after the run.
    std::function<void(const LoopbackServer&, const fs::path& dir)> check = {};
};

// FetchModel supplies the server, the folder and fetch(); WithParamInterface adds GetParam().
class FetchFailure : public FetchModel, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FetchFailure, NamesTheFaultAndLeavesNoModelInPlace) {
    const FailureCase& failure = GetParam();
    // Passed to arrange by reference: a case may point the run at another host, as NoServer does,
    // so arrange must come before fetch().
    std::string host = server.url();
    failure.arrange(server, dir.path(), host);
    const std::string error = fetch(host);
    EXPECT_NE(error.find(failure.message), std::string::npos) << "error: " << error;
    // A case's own check replaces the default one, so it must look at the model directory itself
    // where that matters. The default uses symlink_status because a plain exists() follows links
    // and would miss a dangling one.
    if (failure.check)
        failure.check(server, dir.path());
    else
        EXPECT_FALSE(fs::exists(fs::symlink_status(model_dir())));
    // Applies to every case, with or without its own check. A ".part" file may remain, as a cut
    // transfer needs it to resume, but not one under the archive's final name.
    for (const std::string& name : listing()) {
        EXPECT_EQ(name.find(".unpacking-"), std::string::npos) << name;
        EXPECT_NE(name, archive_name);
    }
}

void serve_archive(LoopbackServer& server, const std::string& bytes) { server.serve(archive_url_path, ServedFile(bytes)); }

// The model entries stay complete and come first, so the extra entry is the only reason to refuse
// the archive.
std::vector<ArchiveEntry> model_and(const ArchiveEntry& extra) {
    auto entries = testing::model_entries(archive_folder);
    entries.push_back(extra);
    return entries;
}

// The lock another run holds on a part file while a case runs.
int held_lock = -1;

// Lies outside the temporary folder, so the process id keeps test processes running at the same
// time from sharing the path.
const std::string absolute_target = "/tmp/nllb-absolute-entry-" + std::to_string(::getpid());

// Serves both occupant cases: the target is either the file itself or a folder holding notes.txt.
// The contents must survive, and the archive must not have been requested, so the refusal has to
// come before that download.
void expect_untouched_occupant(const LoopbackServer& server, const fs::path& dir) {
    const fs::path target = dir / std::string(model_files::model_directory_name);
    const fs::path mine = fs::is_directory(target) ? target / "notes.txt" : target;
    EXPECT_EQ(read_file_bytes(mine), "mine");
    for (const std::string& request : server.requests()) EXPECT_NE(request, archive_url_path);
}

// The arrange bodies run inside the test, after the fixture has served good files, so a case
// states only what differs from a working setup.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFailure,
    ::testing::Values(
        FailureCase{"ArchiveNotFound", "HTTP 404",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        server.serve(archive_url_path, ServedFile("", 404));
                    }},
        FailureCase{"ServerError", "HTTP 500",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        server.serve(spm_path, ServedFile("", 500));
                    }},
        FailureCase{"NoServer", "cannot reach the server",
                    [](LoopbackServer&, const fs::path&, std::string& host) { host = "http://127.0.0.1:1"; }},
        FailureCase{"FullDisk", "No space left on device",
                    [](LoopbackServer&, const fs::path& dir, std::string&) {
                        // Every write to /dev/full fails with ENOSPC. The link stands where the
                        // part file is written, so the download meets a full disk without one
                        // being filled.
                        fs::create_symlink("/dev/full", dir / (std::string(model_files::spm_file_name) + ".part"));
                    }},
        FailureCase{"AnotherRunDownloading", "another download is writing",
                    [](LoopbackServer&, const fs::path& dir, std::string&) {
                        const auto part = dir / (std::string(model_files::spm_file_name) + ".part");
                        // flock belongs to the open file description, so a second open of this
                        // file conflicts with the lock even within one process. The descriptor
                        // stays open in held_lock until the check closes it.
                        held_lock = ::open(part.c_str(), O_WRONLY | O_CREAT, 0644);
                        ASSERT_EQ(::flock(held_lock, LOCK_EX), 0);
                    },
                    [](const LoopbackServer&, const fs::path& dir) {
                        // The other run's file stays where it writes it.
                        EXPECT_TRUE(fs::exists(dir / (std::string(model_files::spm_file_name) + ".part")));
                        ::close(held_lock);
                        EXPECT_FALSE(fs::exists(dir / std::string(model_files::model_directory_name)));
                    }},
        FailureCase{"MoreAnnouncedThanSent", "run again to resume",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        const std::string bytes = zip_bytes(testing::model_entries(archive_folder));
                        ServedFile lying(bytes);
                        // The server sends all the real bytes and then drops the connection 1000
                        // short of the announced length, which looks like a cut transfer and must
                        // be reported as one.
                        lying.announced = bytes.size() + 1000;
                        server.serve(archive_url_path, lying);
                    }},
        // The server's short count is taken, and the cut archive refused.
        // More than the library would read: refused on the announced size,
        // before any of it is written.
        FailureCase{"SentencePieceLargerThanTheLibraryReads", "larger than the 268435456 bytes",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        // Three bytes are served under an announced size of 268435457, one above
                        // the limit, so only the announcement can trigger the refusal.
                        ServedFile huge("spm");
                        huge.announced = max_text_file_bytes + 1;
                        server.serve(spm_path, huge);
                    },
                    [](const LoopbackServer&, const fs::path& dir) {
                        const auto part = dir / (std::string(model_files::spm_file_name) + ".part");
                        // An empty part file is acceptable; one with contents would mean that
                        // writing began before the size was checked.
                        EXPECT_FALSE(fs::exists(part) && fs::file_size(part) > 0);
                    }},
        FailureCase{"LessAnnouncedThanSent", "not a valid zip archive",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        const std::string bytes = zip_bytes(testing::model_entries(archive_folder));
                        ServedFile lying(bytes);
                        // The client receives exactly what was announced, so the transfer itself
                        // looks complete. The missing last 1000 bytes include the zip's end
                        // record, without which the archive cannot be opened. The subtraction
                        // needs an archive larger than 1000 bytes.
                        lying.announced = bytes.size() - 1000;
                        server.serve(archive_url_path, lying);
                    }},
        FailureCase{"ParentEntry", "climbs out of its folder",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        // Unpacked in a folder directly under dir, this entry would land at
                        // dir/escaped, which is where the check looks.
                        serve_archive(server, zip_bytes(model_and({"../escaped", "x"})));
                    },
                    [](const LoopbackServer&, const fs::path& dir) {
                        EXPECT_FALSE(fs::exists(dir / "escaped"));
                        EXPECT_FALSE(fs::exists(dir / std::string(model_files::model_directory_name)));
                    }},
        FailureCase{"AbsoluteEntry", "absolute",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        serve_archive(server, zip_bytes(model_and({absolute_target, "x"})));
                    },
                    [](const LoopbackServer&, const fs::path& dir) {
                        EXPECT_FALSE(fs::exists(absolute_target));
                        EXPECT_FALSE(fs::exists(dir / std::string(model_files::model_directory_name)));
                    }},
        FailureCase{"SymbolicLink", "symbolic link",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        // A link first, then a file written through it.
                        auto entries = testing::model_entries(archive_folder);
                        // The link must precede the file that goes through it: if both were
                        // unpacked in order, the file would end up in /tmp. A zip keeps a link's
                        // target as the contents of its entry.
                        entries.insert(entries.begin(), {archive_folder + "out", "/tmp", false, S_IFLNK | 0777});
                        entries.push_back({archive_folder + "out/nllb-through-link", "x"});
                        serve_archive(server, zip_bytes(entries));
                    }},
        FailureCase{"CorruptEntry", "checksum does not match",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        auto entries = testing::model_entries(archive_folder);
                        // Stored without compression, the model's bytes appear in the archive as
                        // they are, so corrupt() can be given them to locate. The index depends on
                        // the order of model_entries().
                        entries[2].stored = true;  // model.bin
                        std::string bytes = zip_bytes(entries);
                        testing::corrupt(bytes, entries[2].bytes);
                        serve_archive(server, bytes);
                    }},
        FailureCase{"DeclaredSizeFarAboveTheLimit", "zip bomb",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        std::string bytes = zip_bytes(testing::model_entries(archive_folder));
                        // 0xF0000000 is 3.75 GiB, close to the top of a 32-bit size field, while
                        // the real contents stay small. The refusal must therefore rest on the
                        // declared size.
                        testing::declare_size(bytes, archive_folder + "model.bin", 0xF0000000u);
                        serve_archive(server, bytes);
                    }},
        FailureCase{"DeclaredSizeBelowTheContents", "config.json",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        std::string bytes = zip_bytes(testing::model_entries(archive_folder));
                        // The expected message is the entry's name, so the error has to say which
                        // file broke its declared size.
                        testing::declare_size(bytes, archive_folder + "config.json", 10);
                        serve_archive(server, bytes);
                    }},
        FailureCase{"NoModelInTheArchive", "no model.bin",
                    [](LoopbackServer& server, const fs::path&, std::string&) {
                        // A well-formed zip, so it passes the format checks and is refused for
                        // what it lacks.
                        serve_archive(server, zip_bytes({{"readme.txt", "not a model"}}));
                    }},
        FailureCase{"TargetIsAFile", "is not a model directory",
                    [](LoopbackServer&, const fs::path& dir, std::string&) {
                        // The temporary stream closes at the end of the statement, so the text is
                        // on disk before the run starts.
                        std::ofstream(dir / std::string(model_files::model_directory_name)) << "mine";
                    },
                    expect_untouched_occupant},
        FailureCase{"TargetIsAnotherFolder", "is not a model directory",
                    [](LoopbackServer&, const fs::path& dir, std::string&) {
                        fs::create_directory(dir / std::string(model_files::model_directory_name));
                        std::ofstream(dir / std::string(model_files::model_directory_name) / "notes.txt") << "mine";
                    },
                    expect_untouched_occupant}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nllb::get_model
