/*
 * Brings a model directory and a SentencePiece file into one folder, transferring only what is
 * absent. fetch_model clears leftovers and classifies both targets before any transfer, then
 * fetches the SentencePiece file and after it the archive, which install_model unpacks into a
 * StagingFolder. That folder shares the target's parent, so the last step is a single rename and
 * the model directory is either absent or whole.
 */
#include "get_model/model_fetch.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "get_model/fetch_error.h"
#include "get_model/http_download.h"
#include "model_files.h"

namespace nllb::get_model {
namespace fs = std::filesystem;
namespace {

// The folder an archive is unpacked into, beside the target, removed on every
// way out; its name tells a later run that it is a leftover.
class StagingFolder {
public:
    explicit StagingFolder(const fs::path& target) {
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a mutable
        // string. For target /d/m it starts as /d/m.unpacking-XXXXXX.
        std::string pattern = (target.parent_path() / (target.filename().string() + std::string(unpacking_suffix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw FetchError("cannot create a folder in " + target.parent_path().string() + ": " +
                             std::strerror(errno));
        path_ = pattern;
    }
    ~StagingFolder() {
        // The error_code overload keeps remove_all from reporting a failure by exception; the
        // destructor also runs while another exception unwinds, where a second one would end the
        // program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const fs::path& path() const { return path_; }
    static constexpr std::string_view unpacking_suffix = ".unpacking-";

private:
    fs::path path_;
};

// Staging folders of runs that were killed before they could clean up.
void remove_leftovers(const fs::path& target) {
    const std::string prefix = target.filename().string() + std::string(StagingFolder::unpacking_suffix);
    std::error_code error;
    // If the parent cannot be opened, the iterator equals the end iterator and the loop body never
    // runs.
    for (const auto& entry : fs::directory_iterator(target.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

// Returns the parent of the single model.bin, at whatever depth it lies. With model.bin at the top
// of the archive that is the staging folder itself, so the rename takes it away whole and the
// destructor finds nothing to remove.
fs::path model_folder(const fs::path& unpacked) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(unpacked))
        if (entry.is_regular_file() && entry.path().filename() == "model.bin") found.push_back(entry.path().parent_path());
    if (found.empty()) throw ArchiveError("the archive holds no model.bin, so it is no model");
    if (found.size() > 1) throw ArchiveError("the archive holds more than one model.bin, so which model is meant is unclear");
    return found.front();
}

enum class State { Missing, Present };

// Whether target is already what the window opens; anything else under its
// name is left alone and reported, before a byte is downloaded.
State model_state(const fs::path& target) {
    // symlink_status does not follow links, so a dangling link counts as something in the way, not
    // as Missing. The next test does follow them: a link to a real model directory is Present.
    const auto status = fs::symlink_status(target);
    if (!fs::exists(status)) return State::Missing;
    if (fs::is_directory(fs::status(target)) && fs::is_regular_file(target / "model.bin")) return State::Present;
    throw FetchError(target.string() + " already exists and is not a model directory (no model.bin in it); "
                     "move it away and run again");
}

State spm_state(const fs::path& target) {
    const auto status = fs::symlink_status(target);
    if (!fs::exists(status)) return State::Missing;
    if (fs::is_regular_file(fs::status(target))) return State::Present;
    throw FetchError(target.string() + " already exists and is not a file; move it away and run again");
}

void say(std::FILE* messages, const std::string& line) {
    std::fputs((line + "\n").c_str(), messages);
    // Flushed so that the line shows before the long step it announces.
    std::fflush(messages);
}

void download(const std::string& url, const fs::path& destination, std::uint64_t max_bytes,
              std::FILE* messages, bool is_terminal) {
    say(messages, "Downloading " + url);
    // The partial file is looked up only for the message; download_file does the continuing.
    if (fs::exists(partial_path(destination)))
        say(messages, "  continuing " + partial_path(destination).string());
    tools::ProgressWriter progress(messages, is_terminal, tools::download_progress());
    download_file(url, destination, progress, max_bytes);
}

bool is_plain_http(std::string_view host) {
    constexpr std::string_view scheme = "http://";
    if (host.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(host[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

// The staging folder is declared first and so outlives every step; after a successful rename its
// destructor removes whatever the archive held outside the model's folder.
void install_model(const fs::path& archive, const fs::path& target, std::uint64_t max_content_bytes) {
    const StagingFolder staging(target);
    extract_archive(archive, staging.path(), max_content_bytes);
    const fs::path folder = model_folder(staging.path());
    // RENAME_NOREPLACE: a folder that appeared meanwhile is never replaced,
    // not even an empty one.
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            throw FetchError(target.string() + " appeared while the archive was unpacked; it was left as it is");
        throw FetchError("cannot move the unpacked model to " + target.string() + ": " + std::strerror(errno));
    }
}

void fetch_model(const FetchSettings& settings, std::FILE* messages, bool is_terminal) {
    std::error_code error;
    fs::create_directories(settings.dir, error);
    if (error) throw FetchError("cannot create " + settings.dir.string() + ": " + error.message());
    const fs::path model_target = settings.dir / model_files::model_directory_name;
    const fs::path spm_target = settings.dir / model_files::spm_file_name;
    remove_leftovers(model_target);

    // Both states are settled before any transfer, so an obstacle under either name throws before
    // bytes are spent.
    const State model = model_state(model_target);
    const State spm = spm_state(spm_target);
    if (model == State::Present && spm == State::Present) {
        say(messages, "Nothing to fetch: " + model_target.string() + " and " + spm_target.string() + " are in place.");
        return;
    }
    say(messages, std::string(licence_notice));
    if (is_plain_http(settings.host))
        say(messages, "Warning: " + settings.host +
                          " is plain http: the download is not authenticated, and anyone on the "
                          "way can change it.");
    if (spm == State::Missing)
        download(settings.host + std::string(model_files::spm_path), spm_target,
                 settings.max_spm_bytes, messages, is_terminal);
    if (model == State::Missing) {
        const fs::path archive = settings.dir / fs::path(model_files::model_archive_path).filename();
        // download_file gives a file its final name only when complete, so an archive found here
        // is a full one, such as after a run whose unpacking hit a full disk.
        if (fs::exists(archive))
            say(messages, "Using the archive already downloaded: " + archive.string());
        else
            download(settings.host + std::string(model_files::model_archive_path), archive,
                     settings.max_archive_bytes, messages, is_terminal);
        say(messages, "Unpacking " + archive.string());
        // Only a refused archive is deleted. Kept, it would be picked up again by the exists check
        // above and fail the same way on each run.
        try {
            install_model(archive, model_target, settings.max_content_bytes);
        } catch (const ArchiveError& refused) {
            fs::remove(archive, error);
            throw ArchiveError(std::string(refused.what()) + "; the archive was removed");
        }
        // A failure to remove is ignored, since the model is already in place.
        fs::remove(archive, error);
    }
    say(messages, "Ready: " + model_target.string() + " and " + spm_target.string());
}

}  // namespace nllb::get_model
