// nllb-get-model run as a program against a loopback server: the folder it
// fills by default, what it prints, its exit status, and that an https host
// whose certificate is not trusted is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "get_model/model_fetch.h"
#include "loopback_server.h"
#include "model_files.h"
#include "program_run.h"
#include "temp_dir.h"
#include "test_archives.h"
#include "untrusted_https_server.h"

namespace {

namespace fs = std::filesystem;
using nllb::testing::LoopbackServer;
using nllb::testing::read_file_bytes;
using nllb::testing::TempDir;

using Outcome = nllb::testing::ProgramOutcome;

// Starts the built program in a chosen working folder and judges it from outside, by its exit
// status, its two output streams and the files it leaves. The fixture serves a good archive and
// SentencePiece file and supplies an empty folder to run in. One test checks a successful run; the
// others replace an answer, pass bad arguments or use an untrusted https server, and expect status
// 2 with the working folder still empty.
Outcome run_program(const fs::path& cwd, const std::vector<std::string>& arguments) {
    return nllb::testing::run_program(NLLB_GET_MODEL_PROGRAM, arguments, cwd);
}

class NllbGetModel : public ::testing::Test {
protected:
    // Tests that need a fault call serve() again for the same path, which replaces the answer set
    // here.
    NllbGetModel() {
        server.serve(std::string(nllb::model_files::model_archive_path),
                     nllb::testing::ServedFile(nllb::testing::zip_bytes(nllb::testing::model_entries())));
        server.serve(std::string(nllb::model_files::spm_path), nllb::testing::ServedFile(read_file_bytes(nllb::testing::tiny_nllb / "spm.model")));
    }

    LoopbackServer server;
    TempDir cwd;
};

TEST_F(NllbGetModel, FillsTheCurrentFolderAndTellsWhereTheFilesComeFrom) {
    // A trailing slash on the host is not doubled into the paths.
    const Outcome run = run_program(cwd.path(), {"--host", server.url() + "/"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(cwd / std::string(nllb::model_files::model_directory_name) / "model.bin"));
    EXPECT_TRUE(fs::is_regular_file(cwd / std::string(nllb::model_files::spm_file_name)));
    EXPECT_NE(run.err.find(std::string(nllb::get_model::licence_notice)), std::string::npos) << run.err;
    // The full URL is compared, so a slash doubled between the host and the path would fail here.
    EXPECT_NE(run.err.find("Downloading " + server.url() + std::string(nllb::model_files::model_archive_path)),
              std::string::npos)
        << run.err;
    // Not a terminal: "N/M MB" lines, the last one complete.
    EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(\n(\d+\.\d)/\1 MB\nUnpacking )"))) << run.err;
    // Progress, notices and errors belong on standard error; standard output stays empty even on
    // success.
    EXPECT_EQ(run.out, "");
}

TEST_F(NllbGetModel, AFailureExitsWithStatusTwoAndAMessage) {
    const TempDir target;
    // Must precede the run, as the program asks the server as soon as it starts downloading.
    server.serve(std::string(nllb::model_files::spm_path), nllb::testing::ServedFile("", 404));
    const Outcome failed = run_program(cwd.path(), {"--dir", target.path().string(), "--host", server.url()});
    EXPECT_EQ(failed.status, 2);
    EXPECT_NE(failed.err.find("nllb-get-model: the server has no file at"), std::string::npos) << failed.err;
    // The target was given with --dir, so nothing may appear in the working folder, not even a
    // partial file.
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST_F(NllbGetModel, ACommandLineItCannotReadExitsWithStatusTwoBeforeAnyDownload) {
    // An empty value counts as missing, like an option at the end of the line. In the third case
    // the first --host is valid, so the error has to come from the second.
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--dir"}, "missing value after --dir"},
        {{"--dir", ""}, "missing value after --dir"},
        {{"--host", server.url(), "--host"}, "missing value after --host"},
        {{"--dtype", "int8"}, "unknown option --dtype"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"models"}, "unexpected argument models"},
    };
    for (const auto& c : cases) {
        const Outcome misused = run_program(cwd.path(), c.arguments);
        EXPECT_EQ(misused.status, 2) << c.message;
        // One line that points to the usage, rather than the usage itself.
        EXPECT_EQ(misused.err,
                  std::string("nllb-get-model: ") + c.message + " (see nllb-get-model --help)\n");
        // No file may appear, even in the case that names a working server.
        EXPECT_TRUE(fs::is_empty(cwd.path())) << c.message;
    }
}

TEST_F(NllbGetModel, AnHttpsHostWithAnUntrustedCertificateIsRefused) {
    const nllb::testing::UntrustedHttpsServer https;
    const Outcome run = run_program(cwd.path(), {"--host", https.url()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("certificate"), std::string::npos) << run.err;
    // The client must give up while the connection is being set up, before it sends a request.
    EXPECT_EQ(https.requests(), 0);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

}  // namespace
